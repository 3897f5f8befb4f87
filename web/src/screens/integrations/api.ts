// The integrations page's requests: the member's assistant tokens and the
// workspace's AI providers (whose list the application root loads).
import { apiCall } from '../../foundation/api';

/** An assistant's personal access token as listed; the secret itself is never listed. */
export interface McpToken {
  id: string;
  name: string;
  /** Epoch seconds. */
  expiresAt: number;
  scopes: string[];
}

export interface NewToken {
  name: string;
  days: number;
  scopes: string[];
}

export interface ProviderBody {
  name: string;
  kind: string;
  baseUrl: string;
  model: string;
  enabled: boolean;
  /** Only when a new key was typed; absent keeps the stored one. */
  apiKey?: string;
  clearSecret: boolean;
}

export async function listTokens(): Promise<McpToken[]> {
  const answer = await apiCall('/mcp-tokens');
  return Array.isArray(answer) ? (answer as McpToken[]) : [];
}

/** Creates a token and answers its secret, which the server shows only this once. */
export async function createToken(body: NewToken): Promise<string> {
  const answer = await apiCall('/mcp-tokens', 'POST', body);
  const token = answer !== null && typeof answer === 'object' ? (answer as { token?: unknown }).token : undefined;
  return typeof token === 'string' ? token : '';
}

export function revokeToken(token: McpToken): Promise<unknown> {
  return apiCall(`/mcp-tokens/${encodeURIComponent(token.id)}`, 'DELETE');
}

export function saveProvider(id: string | undefined, body: ProviderBody): Promise<unknown> {
  return id === undefined
    ? apiCall('/providers', 'POST', body)
    : apiCall(`/providers/${encodeURIComponent(id)}`, 'PATCH', body);
}

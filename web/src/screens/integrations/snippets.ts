// The assistants' configuration snippets shown on the integrations page. They
// pass through `translate` like every visible text but are not in the
// dictionary, so they read the same in every language.
import { translate } from '../../foundation/i18n';

export type Assistant = 'codex' | 'claude';

const MCP_TOOLS = [
  'corvalen_list_projects',
  'corvalen_get_my_timer',
  'corvalen_list_my_times',
  'corvalen_create_work_note_draft',
  'corvalen_get_my_work_summary',
];

const CODEX_TEMPLATE = [
  '[mcp_servers.corvalen]',
  'url = {0}',
  'bearer_token_env_var = "CORVALEN_MCP_TOKEN"',
  `enabled_tools = [${MCP_TOOLS.map((tool) => `"${tool}"`).join(', ')}]`,
].join('\n');

// Filled in by the assistant from its environment, never by this page.
const BEARER_PLACEHOLDER = 'Bearer ${CORVALEN_MCP_TOKEN}';

/** The server's assistant endpoint: the address without one final "/", then "/mcp". */
export function assistantEndpoint(serverUrl: string): string {
  return `${serverUrl.endsWith('/') ? serverUrl.slice(0, -1) : serverUrl}/mcp`;
}

export function assistantSnippet(assistant: Assistant, endpoint: string): string {
  if (assistant === 'codex') return translate(CODEX_TEMPLATE, JSON.stringify(endpoint));
  const config = {
    mcpServers: {
      corvalen: { type: 'http', url: endpoint, headers: { Authorization: translate(BEARER_PLACEHOLDER) } },
    },
  };
  return JSON.stringify(config, null, 2);
}

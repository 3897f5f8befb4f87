// The settings page's requests.
import { apiCall, download } from '../../foundation/api';
import type { AuditEvent } from '../../foundation/records';

export const WORKSPACE_EXPORT_PATH = '/api/v1/workspace/export';
export const WORKSPACE_EXPORT_FILE = 'corvalen-espace.json';

export async function loadAudit(): Promise<AuditEvent[]> {
  const answer = await apiCall('/audit');
  return Array.isArray(answer) ? (answer as AuditEvent[]) : [];
}

export function changePassword(currentPassword: string, password: string): Promise<unknown> {
  return apiCall('/me/password', 'POST', { currentPassword, password });
}

export function updateWorkspace(name: string, timezone: string): Promise<unknown> {
  return apiCall('/workspace', 'PATCH', { name, timezone });
}

export function exportWorkspace(): Promise<void> {
  return download(WORKSPACE_EXPORT_PATH, WORKSPACE_EXPORT_FILE);
}

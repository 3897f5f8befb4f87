// The project and task changes this page sends. Each runs inside `act`, and
// none passes an idempotency key, so every click is a request of its own.
import { apiCall } from '../../foundation/api';
import type { Project, Task } from '../../foundation/records';

export interface NewProject {
  name: string;
  description: string;
  color: string;
  memberIds: string[];
}

export interface ProjectChanges extends NewProject {
  archived: boolean;
  version: number;
}

export function createProject(body: NewProject): Promise<unknown> {
  return apiCall('/projects', 'POST', body);
}

export function updateProject(project: Project, body: ProjectChanges): Promise<unknown> {
  return apiCall(`/projects/${encodeURIComponent(project.id)}`, 'PATCH', body);
}

/** Archives an active task or reactivates an archived one; the name goes back unchanged. */
export function toggleTask(task: Task): Promise<unknown> {
  return apiCall(`/tasks/${encodeURIComponent(task.id)}`, 'PATCH', { name: task.name, archived: !task.archived });
}

export function addTask(project: Project, name: string): Promise<unknown> {
  return apiCall(`/projects/${encodeURIComponent(project.id)}/tasks`, 'POST', { name });
}

// The team page's requests. Every change runs inside `act`, which reloads the
// member's data afterwards; none carries an idempotency key of its own.
import { apiCall } from '../../foundation/api';
import type { Member, TimeEntry } from '../../foundation/records';

export interface NewMember {
  name: string;
  email: string;
  role: string;
  password: string;
}

export interface MemberChange {
  name: string;
  email: string;
  role: string;
  enabled: boolean;
}

const memberPath = (member: Member) => `/members/${encodeURIComponent(member.id)}`;

export function createMember(body: NewMember): Promise<unknown> {
  return apiCall('/members', 'POST', body);
}

export function updateMember(member: Member, body: MemberChange): Promise<unknown> {
  return apiCall(memberPath(member), 'PATCH', body);
}

export function replacePassword(member: Member, password: string): Promise<unknown> {
  return apiCall(`${memberPath(member)}/password`, 'POST', { password });
}

/** The member's running or paused timer, or null. */
export async function memberTimer(member: Member): Promise<TimeEntry | null> {
  const answer = await apiCall(`${memberPath(member)}/timer`);
  const timer = answer !== null && typeof answer === 'object' ? (answer as { timer?: unknown }).timer : null;
  return timer !== null && typeof timer === 'object' ? (timer as TimeEntry) : null;
}

export function stopMemberTimer(member: Member, timer: TimeEntry, reason: string): Promise<unknown> {
  return apiCall(`${memberPath(member)}/timer/stop`, 'POST', { version: timer.version, reason });
}

// The three roles of a member and their labels (French; translated when
// drawn), in the order of the role select.
export const roleLabels = {
  admin: 'Administrateur',
  manager: 'Responsable',
  contributor: 'Contributeur',
} as const;

export type Role = keyof typeof roleLabels;

/** The label of a role, as a French text; an unknown role shows as it came. */
export function roleLabel(role: string): string {
  return Object.hasOwn(roleLabels, role) ? roleLabels[role as Role] : role;
}

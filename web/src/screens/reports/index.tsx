// The reports page and the per-project bars that the dashboard shows.
export { ReportsScreen } from './reports-screen';
export { ProjectBreakdown } from './project-breakdown';

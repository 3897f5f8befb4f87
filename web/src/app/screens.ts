// The screens' code, one chunk per page. It is asked for once the layout has
// been painted, so that a page opens at once; and a page change waits for the
// next page's code with the current page on screen, so that no page ever
// gives way to a loading text.
import { chunk, chunkComponent, type Chunk } from './chunk';
import type { PageId } from './navigation';

type ScreenPage = Exclude<PageId, 'dashboard'>;

const screenChunks = {
  times: chunk(() => import('../screens/times')),
  projects: chunk(() => import('../screens/projects')),
  work: chunk(() => import('../screens/work')),
  reports: chunk(() => import('../screens/reports')),
  team: chunk(() => import('../screens/team')),
  integrations: chunk(() => import('../screens/integrations')),
  settings: chunk(() => import('../screens/settings')),
} satisfies Record<ScreenPage, Chunk<unknown>>;

export const TimesScreen = chunkComponent(screenChunks.times, (m) => m.TimesScreen);
export const ProjectsScreen = chunkComponent(screenChunks.projects, (m) => m.ProjectsScreen);
export const WorkScreen = chunkComponent(screenChunks.work, (m) => m.WorkScreen);
export const ReportsScreen = chunkComponent(screenChunks.reports, (m) => m.ReportsScreen);
export const TeamScreen = chunkComponent(screenChunks.team, (m) => m.TeamScreen);
export const IntegrationsScreen = chunkComponent(screenChunks.integrations, (m) => m.IntegrationsScreen);
export const SettingsScreen = chunkComponent(screenChunks.settings, (m) => m.SettingsScreen);

// Parts of the times and reports screens that the dashboard draws.
export const ProjectBreakdown = chunkComponent(screenChunks.reports, (m) => m.ProjectBreakdown);
export const TimeTable = chunkComponent(screenChunks.times, (m) => m.TimeTable);
export const TimeEntryForm = chunkComponent(screenChunks.times, (m) => m.TimeEntryForm);

const chunkOf = (page: string): Chunk<unknown> | undefined =>
  Object.hasOwn(screenChunks, page) ? screenChunks[page as ScreenPage] : undefined;

/**
 * Asks for the code of `pages` once the page on screen has been painted (a
 * window that is not shown paints nothing and asks when it is shown); the
 * answer stops the asking if it has not begun.
 */
export function loadAfterPaint(pages: readonly string[]): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The frame callback runs before the paint; the task after it, once done.
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(() => {
      for (const page of pages)
        chunkOf(page)
          ?.load()
          .catch(() => {});
    }, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

let lastAsked = 0;

/**
 * Shows `page` through `setPage` once its code is here. The page on screen
 * stays meanwhile, and stays if the code cannot be loaded; of pages asked
 * while one loads, the last one asked is shown.
 */
export function openWhenLoaded(page: string, setPage: (page: string) => void): void {
  const asked = ++lastAsked;
  const source = chunkOf(page);
  if (!source || source.module !== undefined) {
    setPage(page);
    return;
  }
  source.load().then(
    () => {
      if (asked === lastAsked) setPage(page);
    },
    () => {},
  );
}

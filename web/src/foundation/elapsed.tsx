// How long a timer has run, at the server's clock: the figure the timer panel,
// the timer bar and the tables of entries all show, so that a running timer
// reads the same wherever it appears.
import { useEffect, useState } from 'react';
import { formatClock } from './elements';
import type { TimeEntry } from './records';
import { useViewDocument } from './view-document';

/** Elapsed seconds of a timer at a server time (seconds, fractional). */
export function timerElapsedSeconds(timer: TimeEntry | null, now: number): number {
  if (!timer) return 0;
  const open = timer.segments.find((segment) => segment.endedAt === null);
  if (timer.state !== 'running' || !open) return timer.seconds;
  return timer.seconds + Math.max(0, now - open.startedAt);
}

const serverNow = (offset: number) => Date.now() / 1000 + offset;

/**
 * HH:MM:SS of the timer at the server's clock (`offset`: server time minus
 * the computer's), ticking each second while it runs and its page is visible.
 */
export function ElapsedClock({ timer, offset }: { timer: TimeEntry | null; offset: number }) {
  const view = useViewDocument();
  const [now, setNow] = useState(() => serverNow(offset));
  const id = timer?.id;
  const state = timer?.state;

  useEffect(() => {
    let interval: ReturnType<typeof setInterval> | undefined;
    const arm = () => {
      clearInterval(interval);
      interval = undefined;
      setNow(serverNow(offset));
      if (state === 'running' && view.visibilityState === 'visible') {
        interval = setInterval(() => setNow(serverNow(offset)), 1000);
      }
    };
    arm();
    view.addEventListener('visibilitychange', arm);
    return () => {
      clearInterval(interval);
      view.removeEventListener('visibilitychange', arm);
    };
  }, [id, state, offset, view]);

  return <>{formatClock(timerElapsedSeconds(timer, now))}</>;
}

// The box a table scrolls sideways in when it is wider than the page.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';

/**
 * While its content is wider than the box, the box is a labelled region in
 * the tab order, so that a keyboard can scroll it even when the table holds
 * no button. When everything fits it is a plain box, and no stop on the way.
 * `label` names the region (already translated).
 */
export function ScrollBox({ label, children }: { label: string; children?: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [overflows, setOverflows] = useState(false);

  // The box's width follows the window, the table's its rows and cells.
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => setOverflows(element.scrollWidth > element.clientWidth);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const sizes = new ResizeObserver(measure);
    const watch = () => {
      sizes.observe(element);
      for (const child of element.children) sizes.observe(child);
      measure();
    };
    watch();
    // A table put in place of another is watched too.
    const content = new MutationObserver(watch);
    content.observe(element, { childList: true });
    return () => {
      sizes.disconnect();
      content.disconnect();
    };
  }, []);

  const region = overflows ? { tabIndex: 0, role: 'region', 'aria-label': label } : {};
  return (
    <div ref={box} className="table-scroll" {...region}>
      {children}
    </div>
  );
}

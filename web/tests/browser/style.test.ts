// The built page shell and style sheet in Chromium, served with the desktop
// program's content security policy. Needs a fresh `npx vite build`.

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MONOGRAM_POINTS } from '../../src/foundation/monogram';
import {
  DIST_DIR,
  launchBrowser,
  outsideApi,
  openPage,
  serveStatic,
  setReducedMotion,
  settle,
  waitForViolation,
  type BrowserSession,
  type OpenedPage,
  type StaticServer,
} from './support';

let server: StaticServer;
let elsewhere: StaticServer;
let browser: BrowserSession;

beforeAll(async () => {
  server = await serveStatic();
  elsewhere = await serveStatic({ csp: null });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  await elsewhere?.close();
});

/** Replaces the page body with a fixture; the style sheet in the head stays. */
async function showFixture(page: Page, html: string): Promise<void> {
  await page.evaluate((markup) => {
    document.body.innerHTML = markup;
  }, html);
}

describe('build output', () => {
  const assets = readdirSync(join(DIST_DIR, 'assets'));

  it('holds one style sheet and the three Manrope faces, which the sheet names relatively', () => {
    const sheets = assets.filter((name) => name.endsWith('.css'));
    expect(sheets).toHaveLength(1);
    const fonts = assets.filter((name) => name.endsWith('.ttf')).sort();
    expect(fonts.map((name) => name.replace(/-[\w-]{8}\.ttf$/, ''))).toEqual([
      'Manrope-ExtraBold',
      'Manrope-Regular',
      'Manrope-SemiBold',
    ]);
    const css = readFileSync(join(DIST_DIR, 'assets', sheets[0]!), 'utf8');
    for (const font of fonts) expect(css).toContain(`url(./${font})`);
    expect(css).not.toMatch(/url\((["']?)data:/);
  });

  it('ships the licence texts', () => {
    for (const file of ['Manrope-OFL.txt', 'THIRD-PARTY-NOTICES.txt', 'LICENSE.txt']) {
      expect(readFileSync(join(DIST_DIR, 'licenses', file), 'utf8').length).toBeGreaterThan(500);
    }
    expect(readFileSync(join(DIST_DIR, 'licenses', 'Manrope-OFL.txt'), 'utf8')).toContain('SIL OPEN FONT LICENSE');
  });
});

describe('page shell under the desktop policy', () => {
  let opened: OpenedPage;

  beforeAll(async () => {
    opened = await openPage(browser, server.url);
  });

  afterAll(async () => {
    await opened?.page.close();
  });

  it('keeps the head in order, with relative crossorigin references and no inline code', async () => {
    const raw = readFileSync(join(DIST_DIR, 'index.html'), 'utf8');
    expect(raw.trimStart().toLowerCase().startsWith('<!doctype html>')).toBe(true);
    const shell = await opened.page.evaluate((html) => {
      const doc = new DOMParser().parseFromString(html, 'text/html');
      const describe = (el: Element): string => {
        const attrs = [...el.attributes].map((a) => `${a.name}=${a.value}`).join(' ');
        const text = el.textContent ?? '';
        return `${el.tagName.toLowerCase()}[${attrs}]${text ? ` ${text}` : ''}`;
      };
      return {
        lang: doc.documentElement.getAttribute('lang'),
        head: [...doc.head.children].map(describe),
        body: [...doc.body.children].map(describe),
        bodyText: doc.body.textContent?.trim(),
        styles: doc.querySelectorAll('style, [style]').length,
      };
    }, raw);
    expect(shell.lang).toBe('fr');
    expect(shell.head).toHaveLength(8);
    expect(shell.head.slice(0, 6)).toEqual([
      'meta[charset=UTF-8]',
      'meta[name=viewport content=width=device-width, initial-scale=1.0]',
      'meta[name=theme-color content=#087F75]',
      'meta[name=description content=Corvalen, le suivi du temps en équipe, libre et autohébergé.]',
      'link[rel=icon type=image/svg+xml href=./favicon.svg]',
      'title[] Corvalen — Le temps de vos projets, ensemble',
    ]);
    expect(shell.head[6]).toMatch(/^script\[type=module crossorigin= src=\.\/assets\/index-[\w-]+\.js\]$/);
    expect(shell.head[7]).toMatch(/^link\[rel=stylesheet crossorigin= href=\.\/assets\/index-[\w-]+\.css\]$/);
    expect(shell.body).toEqual(['div[id=root]']);
    expect(shell.bodyText).toBe('');
    expect(shell.styles).toBe(0);
  });

  it('loads the three Manrope weights without violation, console error or failed request', async () => {
    const { page, problems } = opened;
    await page.evaluate(() => {
      const sample = document.createElement('div');
      sample.innerHTML = '<p>Texte courant</p><strong>Libellé</strong><h1>Grand titre</h1>';
      document.body.append(sample);
    });
    await settle(page);
    const faces = await page.evaluate(() =>
      [...document.fonts]
        .filter((face) => face.family.replace(/["']/g, '') === 'Manrope')
        .map((face) => `${face.weight} ${face.status}`)
        .sort(),
    );
    expect(faces).toEqual(['400 loaded', '600 loaded', '800 loaded']);
    const usable = await page.evaluate(() =>
      ['400', '600', '800'].map((weight) => document.fonts.check(`${weight} 16px Manrope`)),
    );
    expect(usable).toEqual([true, true, true]);
    expect(await page.evaluate(() => getComputedStyle(document.body).fontFamily)).toMatch(/^"?Manrope"?,/);
    expect(problems.violations).toEqual([]);
    expect(outsideApi(problems.consoleErrors)).toEqual([]);
    expect(problems.pageErrors).toEqual([]);
    expect(outsideApi(problems.httpErrors)).toEqual([]);
  });

  it('refuses an inline script injected into the page', async () => {
    const ran = await opened.page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineScriptRan = true;';
      document.head.append(script);
      return (window as unknown as { __inlineScriptRan?: boolean }).__inlineScriptRan === true;
    });
    expect(ran).toBe(false);
    const violation = await waitForViolation(opened, (v) => v.effectiveDirective.startsWith('script-src'));
    expect(violation.blockedURI).toBe('inline');
  });

  it('refuses a fetch to another origin while the own origin stays reachable', async () => {
    const target = `http://127.0.0.1:${elsewhere.port}/`;
    const outcome = await opened.page.evaluate(async (url) => {
      const own = await fetch('./favicon.svg').then((r) => r.status);
      const other = await fetch(url).then(
        (r) => `answered ${r.status}`,
        (e: unknown) => `refused ${String(e)}`,
      );
      return { own, other };
    }, target);
    expect(outcome.own).toBe(200);
    expect(outcome.other).toMatch(/^refused/);
    const violation = await waitForViolation(opened, (v) => v.effectiveDirective === 'connect-src');
    expect(violation.blockedURI).toContain(`127.0.0.1:${elsewhere.port}`);
    expect(elsewhere.requests).toEqual([]);
  });
});

describe('page icon', () => {
  it('is the rounded square, the one-polyline monogram shared with the logo, and the accent dot', async () => {
    const svg = readFileSync(join(DIST_DIR, 'favicon.svg'), 'utf8');
    const opened = await openPage(browser, server.url);
    try {
      const icon = await opened.page.evaluate((source) => {
        const doc = new DOMParser().parseFromString(source, 'image/svg+xml');
        const root = doc.documentElement;
        const attr = (selector: string, name: string) => doc.querySelector(selector)?.getAttribute(name);
        const polylines = doc.querySelectorAll('polyline');
        const numbers = (attr('polyline', 'points') ?? '')
          .trim()
          .split(/[\s,]+/)
          .map(Number);
        const xs = numbers.filter((_, i) => i % 2 === 0);
        const ys = numbers.filter((_, i) => i % 2 === 1);
        return {
          parseError: doc.querySelector('parsererror') !== null,
          viewBox: root.getAttribute('viewBox'),
          role: root.getAttribute('role'),
          labelledBy: root.getAttribute('aria-labelledby'),
          title: `${attr('title', 'id')} ${doc.querySelector('title')?.textContent}`,
          rect: ['width', 'height', 'rx', 'fill'].map((n) => attr('rect', n)),
          polylineCount: polylines.length,
          points: attr('polyline', 'points'),
          stroke: ['fill', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin'].map((n) =>
            attr('polyline', n),
          ),
          span: [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)],
          open: xs[0] !== xs[xs.length - 1] || ys[0] !== ys[ys.length - 1],
          circle: ['cx', 'cy', 'r', 'fill'].map((n) => attr('circle', n)),
        };
      }, svg);
      expect(icon).toEqual({
        parseError: false,
        viewBox: '0 0 96 96',
        role: 'img',
        labelledBy: 'title',
        title: 'title Corvalen',
        rect: ['96', '96', '22', '#142C38'],
        polylineCount: 1,
        points: MONOGRAM_POINTS,
        stroke: ['none', '#FFFFFF', '12', 'round', 'round'],
        span: [22, 74, 29, 67],
        open: true,
        circle: ['74', '13', '6', '#D3EF70'],
      });
    } finally {
      await opened.page.close();
    }
  });
});

const FRAME = `
<div class="app-layout">
  <aside class="sidebar">
    <span class="logo"><svg width="36" height="36" viewBox="0 0 96 96"></svg><span>corvalen</span></span>
    <div class="workspace-label"><span class="workspace-initial">A</span><span>Atelier</span></div>
    <nav><button class="nav-item active">Vue d’ensemble</button><button class="nav-item nav-settings">Paramètres</button></nav>
  </aside>
  <div class="app-main">
    <header class="topbar">
      <div class="breadcrumb">Mon espace <span>/</span> <strong>Vue</strong></div>
      <div class="topbar-actions"><button class="button quiet-button"><svg width="18" height="18"></svg>Mini chrono</button></div>
    </header>
    <main class="page-content">
      <div class="page-heading"><h1>Titre</h1><div class="date-display">samedi <strong>12 décembre</strong></div></div>
      <div class="two-column"><section class="panel">a</section><section class="panel">b</section></div>
      <div class="two-column dashboard-lower"><section class="panel">a</section><div class="work-prompt">b</div></div>
      <div class="project-grid"><article class="project-card">1</article><article class="project-card">2</article><article class="project-card">3</article></div>
    </main>
  </div>
</div>
<div class="auth-layout"><aside class="auth-story">x</aside><div class="auth-main"><div class="auth-card"><span class="logo mobile-logo">c</span></div></div></div>`;

interface FrameLook {
  sidebarWidth: number;
  sidebarPosition: string;
  mainOffset: number;
  contentPadding: number;
  twoColumn: number;
  dashboardLower: number;
  projectGrid: number;
  quietButtonText: string;
  dateDisplay: string;
  authStory: string;
  mobileLogo: string;
}

async function readFrame(page: Page): Promise<FrameLook> {
  return page.evaluate(() => {
    const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
    const columns = (selector: string) => style(selector).gridTemplateColumns.trim().split(/\s+/).length;
    return {
      sidebarWidth: Math.round(document.querySelector('.sidebar')!.getBoundingClientRect().width),
      sidebarPosition: style('.sidebar').position,
      mainOffset: parseFloat(style('.app-main').marginLeft),
      contentPadding: parseFloat(style('.page-content').paddingLeft),
      twoColumn: columns('.two-column:not(.dashboard-lower)'),
      dashboardLower: columns('.dashboard-lower'),
      projectGrid: columns('.project-grid'),
      quietButtonText: style('.topbar .quiet-button').fontSize,
      dateDisplay: style('.date-display').display,
      authStory: style('.auth-story').display,
      mobileLogo: style('.mobile-logo').display,
    };
  });
}

describe('width rules', () => {
  let opened: OpenedPage;

  beforeAll(async () => {
    opened = await openPage(browser, server.url, { width: 1600, height: 900 });
    await showFixture(opened.page, FRAME);
  });

  afterAll(async () => {
    await opened?.page.close();
  });

  // Each bound is inclusive; one pixel beyond it the wider rule holds.
  const cases: Array<[number, Partial<FrameLook>]> = [
    [1500, { contentPadding: 55, sidebarWidth: 238, mainOffset: 238, projectGrid: 3 }],
    [1499, { contentPadding: 38, sidebarWidth: 238 }],
    [1201, { sidebarWidth: 238, mainOffset: 238, projectGrid: 3, twoColumn: 2 }],
    [1200, { sidebarWidth: 211, mainOffset: 211, contentPadding: 26, projectGrid: 2, twoColumn: 2 }],
    [961, { sidebarWidth: 211, twoColumn: 2, dashboardLower: 2, dateDisplay: 'block', authStory: 'flex' }],
    [
      960,
      { sidebarWidth: 190, mainOffset: 190, contentPadding: 22, twoColumn: 1, dashboardLower: 2, dateDisplay: 'none' },
    ],
    [
      741,
      {
        sidebarPosition: 'fixed',
        sidebarWidth: 190,
        mainOffset: 190,
        dashboardLower: 2,
        mobileLogo: 'none',
        authStory: 'flex',
      },
    ],
    [
      740,
      {
        sidebarPosition: 'sticky',
        sidebarWidth: 740,
        mainOffset: 0,
        contentPadding: 20,
        dashboardLower: 1,
        mobileLogo: 'inline-flex',
        authStory: 'none',
      },
    ],
    [421, { projectGrid: 2, contentPadding: 20, quietButtonText: '10px' }],
    [420, { projectGrid: 1, contentPadding: 16, quietButtonText: '0px', sidebarPosition: 'sticky' }],
  ];

  it.each(cases)('at %i px wide', async (width, expected) => {
    await opened.page.setViewportSize({ width, height: 900 });
    const look = await readFrame(opened.page);
    expect(look).toMatchObject(expected);
  });
});

const TIMER = (compact: boolean) => `
<main class="widget-shell"><div>
  <section class="timer-panel${compact ? ' compact' : ''}">
    <div class="timer-topline"><span class="eyebrow"><span class="status-dot"></span>Un projet</span></div>
    <div class="timer-fields"><select><option>Projet</option></select><input aria-label="Description"></div>
    <div class="timer-bottom">
      <div class="timer-count">00:00:00</div>
      <div class="timer-controls"><button class="button primary start-button">Démarrer</button></div>
    </div>
  </section>
</div></main>`;

describe('timer panel in the 365 px mini-timer window', () => {
  // The compact sizes win over the 740 and 420 rules; the full panel gets the rules.
  const cases: Array<[string, boolean, Record<string, string>]> = [
    [
      'compact',
      true,
      {
        count: '30px',
        height: '36px',
        padding: '8px 10px',
        text: '10px',
        startWidth: '95px',
        panel: '16px 17px',
        description: '100%',
      },
    ],
    [
      'full',
      false,
      {
        count: '34px',
        height: '40px',
        padding: '8px 10px',
        text: '10px',
        startWidth: '110px',
        panel: '16px 17px',
        description: '100%',
      },
    ],
  ];

  it.each(cases)('%s panel', async (_name, compact, expected) => {
    const opened = await openPage(browser, server.url, { width: 365, height: 600 });
    try {
      await showFixture(opened.page, TIMER(compact));
      const look = await opened.page.evaluate(() => {
        const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
        const start = style('.start-button');
        return {
          count: style('.timer-count').fontSize,
          height: start.minHeight,
          padding: start.padding,
          text: start.fontSize,
          startWidth: start.minWidth,
          panel: style('.timer-panel').padding,
          description: style('.timer-fields input').flexBasis,
        };
      });
      expect(look).toEqual(expected);
    } finally {
      await opened.page.close();
    }
  });

  it('gives a full panel outside the mini timer the 740 rule padding', async () => {
    const opened = await openPage(browser, server.url, { width: 600, height: 600 });
    try {
      await showFixture(opened.page, '<section class="timer-panel"><div class="timer-count">0</div></section>');
      const look = await opened.page.evaluate(() => {
        const style = getComputedStyle(document.querySelector('.timer-panel')!);
        return [style.padding, getComputedStyle(document.querySelector('.timer-count')!).fontSize];
      });
      expect(look).toEqual(['19px 20px', '42px']);
    } finally {
      await opened.page.close();
    }
  });
});

describe('controls, colours and motion', () => {
  let opened: OpenedPage;

  beforeAll(async () => {
    opened = await openPage(browser, server.url);
    await showFixture(
      opened.page,
      `<button class="button primary" id="go">Démarrer</button>
       <button class="button secondary" id="off" disabled>Inactif</button>
       <textarea id="note" disabled>Note</textarea>
       <select id="pick" disabled><option>a</option></select>
       <span class="project-dot" id="plain"></span>
       <span class="project-dot" id="tinted" style="background: #ff0000"></span>`,
    );
  });

  afterAll(async () => {
    await opened?.page.close();
  });

  it('dims disabled buttons and selects but not text areas, and colours project dots only inline', async () => {
    const look = await opened.page.evaluate(() => {
      const style = (id: string) => getComputedStyle(document.getElementById(id)!);
      return {
        button: [style('off').opacity, style('off').cursor],
        select: [style('pick').opacity, style('pick').cursor],
        textarea: style('note').opacity,
        plain: style('plain').backgroundColor,
        tinted: style('tinted').backgroundColor,
      };
    });
    expect(look).toEqual({
      button: ['0.5', 'not-allowed'],
      select: ['0.5', 'not-allowed'],
      textarea: '1',
      plain: 'rgba(0, 0, 0, 0)',
      tinted: 'rgb(255, 0, 0)',
    });
    expect(opened.problems.violations).toEqual([]);
  });

  it('stays light when the system asks for a dark scheme', async () => {
    await opened.page.emulateMedia({ colorScheme: 'dark' });
    try {
      const look = await opened.page.evaluate(() => [
        getComputedStyle(document.documentElement).colorScheme,
        getComputedStyle(document.body).backgroundColor,
      ]);
      expect(look).toEqual(['light', 'rgb(248, 247, 243)']);
    } finally {
      await opened.page.emulateMedia({ colorScheme: 'light' });
    }
  });

  const transition = () =>
    opened.page.evaluate(() => {
      const style = getComputedStyle(document.getElementById('go')!);
      return [style.transitionProperty, style.transitionDuration];
    });

  it('animates the button background over 0.15 s, and not at all with reduced motion', async () => {
    await setReducedMotion(opened.page, false);
    expect(await transition()).toEqual(['background-color, box-shadow', '0.15s']);
    await setReducedMotion(opened.page, true);
    try {
      const [, duration] = await transition();
      expect(duration).toBe('0s');
      await opened.page.hover('#go');
      const hovered = await opened.page.evaluate(
        () => getComputedStyle(document.getElementById('go')!).backgroundColor,
      );
      expect(hovered).toBe('rgb(5, 102, 94)');
    } finally {
      await setReducedMotion(opened.page, false);
    }
  });
});

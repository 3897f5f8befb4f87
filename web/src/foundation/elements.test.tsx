// @vitest-environment jsdom
import { StrictMode, type FormEvent } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, type FakeShell } from '../testing/shell';

// jsdom has the dialog element but not its modal behaviour: a minimal stand-in
// (open flag, the focus moved to the first control as a browser moves it,
// close event). The real modal state is for a browser to check.
beforeAll(() => {
  const proto = HTMLDialogElement.prototype as HTMLDialogElement & Record<string, unknown>;
  proto.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute('open', '');
    this.querySelector<HTMLElement>('button, input, select, textarea')?.focus();
  };
  proto.close ??= function (this: HTMLDialogElement) {
    if (!this.open) return;
    this.removeAttribute('open');
    this.dispatchEvent(new Event('close'));
  };
});

/** Loads the elements module afresh, inside or outside the desktop shell. */
async function loadElements(shell: FakeShell | null = null, language = 'fr') {
  vi.resetModules();
  const global = globalThis as { __CORVALEN__?: unknown };
  if (shell) global.__CORVALEN__ = shell;
  else delete global.__CORVALEN__;
  localStorage.setItem('corvalen-language', language);
  const elements = await import('./elements');
  await (
    await import('./i18n')
  ).dictionaryReady;
  return elements;
}

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.doUnmock('./i18n');
  delete (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__;
});

describe('formatClock', () => {
  it.each([
    [0, '00:00:00'],
    [59, '00:00:59'],
    [59.9, '00:00:59'],
    [3599, '00:59:59'],
    [3600, '01:00:00'],
    [3725, '01:02:05'],
    [86399, '23:59:59'],
    [86400, '24:00:00'],
    [359999, '99:59:59'],
    [360000, '100:00:00'],
    [-12, '00:00:00'],
    [-0.5, '00:00:00'],
    [Number.NaN, '00:00:00'],
  ])('%s s -> %s', async (seconds, text) => {
    const { formatClock } = await loadElements();
    expect(formatClock(seconds)).toBe(text);
  });
});

describe('formatHours', () => {
  const table: Array<[number, string]> = [
    [0, '0h 00'],
    [59, '0h 00'],
    [3599, '0h 59'],
    [3600, '1h 00'],
    [5400, '1h 30'],
    [25_500, '7h 05'],
    [90_000, '25h 00'],
    [359_999, '99h 59'],
    [360_000, '100h 00'],
  ];
  it.each(['fr', 'en', 'de'])('reads the same in %s', async (language) => {
    const { formatHours } = await loadElements(null, language);
    expect(table.map(([seconds]) => formatHours(seconds))).toEqual(table.map(([, text]) => text));
  });
});

describe('Avatar', () => {
  it.each([
    ['Ana Lima', 'AL'],
    ['  Ana   Lima  ', 'AL'],
    ['Ana Maria Lima', 'AM'],
    ['ana', 'A'],
    ['élodie durand', 'ÉD'],
    ['Ana\tLima', 'A'],
    ['Ana\u00a0Lima', 'A'],
    ['', ''],
    ['   ', ''],
  ])('%j shows %j', async (name, text) => {
    const { Avatar } = await loadElements();
    const { container } = render(<Avatar name={name} small />);
    const avatar = container.firstElementChild!;
    expect(avatar.textContent).toBe(text);
    expect(avatar.className).toBe('avatar small');
    expect(avatar.getAttribute('aria-hidden')).toBe('true');
  });
});

describe('Dialog', () => {
  async function renderDialog(strict = false) {
    const { Dialog } = await loadElements();
    const close = vi.fn();
    const showModal = vi.spyOn(HTMLDialogElement.prototype, 'showModal');
    const tree = (
      <Dialog title="Nouveau projet" close={close}>
        <p>Texte du formulaire</p>
        <input aria-label="Nom" />
      </Dialog>
    );
    const view = render(strict ? <StrictMode>{tree}</StrictMode> : tree);
    const dialog = view.container.querySelector('dialog')!;
    return { close, dialog, showModal, view };
  }

  it('opens itself as a modal once, labelled by its title', async () => {
    const { dialog, showModal } = await renderDialog(true);
    expect(showModal).toHaveBeenCalledTimes(1);
    expect(dialog.open).toBe(true);
    expect(dialog.className).toBe('dialog');
    const heading = screen.getByRole('heading', { level: 2 });
    expect(heading.textContent).toBe('Nouveau projet');
    expect(dialog.getAttribute('aria-labelledby')).toBe(heading.id);
    expect(heading.id).not.toBe('');
  });

  it('calls close on Escape and leaves the element open for its owner to remove', async () => {
    const { close, dialog } = await renderDialog();
    const cancel = new Event('cancel', { cancelable: true });
    act(() => {
      dialog.dispatchEvent(cancel);
    });
    expect(cancel.defaultPrevented).toBe(true);
    expect(close).toHaveBeenCalledTimes(1);
    expect(dialog.open).toBe(true);
  });

  it('calls close on a click on the backdrop or the bare padding only', async () => {
    const { close, dialog } = await renderDialog();
    fireEvent.click(screen.getByRole('heading', { level: 2 }));
    fireEvent.click(screen.getByText('Texte du formulaire'));
    fireEvent.click(screen.getByLabelText('Nom'));
    fireEvent.click(dialog.querySelector('.dialog-heading')!);
    // A press in a field let go over the backdrop: the click lands on the
    // element itself, but what was typed stays.
    fireEvent.mouseDown(screen.getByLabelText('Nom'));
    fireEvent.click(dialog);
    expect(close).not.toHaveBeenCalled();
    fireEvent.mouseDown(dialog);
    fireEvent.click(dialog);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('has a close button labelled "Fermer"', async () => {
    const { close } = await renderDialog();
    const button = screen.getByRole('button', { name: 'Fermer' });
    expect(button.getAttribute('type')).toBe('button');
    expect(button.className).toBe('icon-button');
    fireEvent.click(button);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the field marked autoFocus', true, 'Motif'],
    ['the close button without such a field', false, 'Fermer'],
  ])('gives the focus to %s once open', async (_case, marked, focused) => {
    const { Dialog } = await loadElements();
    render(
      <StrictMode>
        <Dialog title="Supprimer ce temps" close={() => {}}>
          <p>Texte du formulaire</p>
          <input aria-label="Motif" autoFocus={marked} />
        </Dialog>
      </StrictMode>,
    );
    const active = document.activeElement as HTMLElement;
    expect(active.getAttribute('aria-label')).toBe(focused);
  });

  it('tells its owner when the browser closes it anyway, but not after removal', async () => {
    const { close, dialog, view } = await renderDialog();
    act(() => dialog.close());
    expect(close).toHaveBeenCalledTimes(1);
    view.unmount();
    dialog.dispatchEvent(new Event('close'));
    expect(close).toHaveBeenCalledTimes(1);
  });
});

describe('Field', () => {
  it('wraps its control, so a click on the label text reaches it; the hint only when given', async () => {
    const { Field } = await loadElements();
    const { container } = render(
      <>
        <Field label="Partagé" hint="Visible par l’équipe">
          <input type="checkbox" />
        </Field>
        <Field label="Nom">
          <input />
        </Field>
      </>,
    );
    const [first, second] = container.querySelectorAll('label.field');
    fireEvent.click(screen.getByText('Partagé'));
    expect(first.querySelector('input')!.checked).toBe(true);
    expect(first.querySelector('small')!.textContent).toBe('Visible par l’équipe');
    expect(second.querySelector('small')).toBeNull();
  });
});

describe('EmptyState', () => {
  it('keeps its paragraph even when the detail is empty', async () => {
    const { EmptyState } = await loadElements();
    const { container } = render(<EmptyState title="Aucun projet" detail="" />);
    const block = container.querySelector('div.empty')!;
    expect([...block.children].map((child) => child.tagName)).toEqual(['SPAN', 'H3', 'P']);
    expect(block.querySelector('.empty-icon svg')!.getAttribute('width')).toBe('28');
  });
});

describe('readForm and formText', () => {
  it('reads the form the handler is attached to and stops its submission', async () => {
    const { readForm, formText } = await loadElements();
    let read: FormData | null = null;
    let prevented = false;
    const onSubmit = (event: FormEvent<HTMLFormElement>) => {
      read = readForm(event);
      prevented = event.defaultPrevented;
    };
    render(
      <form onSubmit={onSubmit}>
        <input name="name" defaultValue="Atlas" />
        <button type="submit">Créer</button>
      </form>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Créer' }));
    expect(prevented).toBe(true);
    expect(formText(read!, 'name')).toBe('Atlas');
    expect(formText(read!, 'missing')).toBe('');
  });
});

describe('WidgetShell', () => {
  class FakeResizeObserver {
    static made: FakeResizeObserver[] = [];
    observed: Element[] = [];
    disconnected = false;
    constructor(readonly callback: ResizeObserverCallback) {
      FakeResizeObserver.made.push(this);
    }
    observe(element: Element) {
      this.observed.push(element);
    }
    unobserve() {}
    disconnect() {
      this.disconnected = true;
    }
    notify() {
      this.callback([], this as unknown as ResizeObserver);
    }
  }

  beforeEach(() => {
    FakeResizeObserver.made = [];
    vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  });

  function contentHeight(element: Element, height: number) {
    vi.spyOn(element, 'getBoundingClientRect').mockReturnValue({ height } as DOMRect);
  }

  it('sends the content height plus 26, rounded up, on every notification in the desktop', async () => {
    const shell = fakeShell({ resize_widget: () => null });
    const { WidgetShell } = await loadElements(shell);
    const view = render(
      <WidgetShell>
        <p>Chronomètre</p>
      </WidgetShell>,
    );
    const main = view.container.querySelector('main.widget-shell')!;
    const content = main.firstElementChild!;
    const [observer] = FakeResizeObserver.made;
    expect(observer.observed).toEqual([content]);

    for (const height of [300, 183.2, 183.2, 0.01]) {
      contentHeight(content, height);
      observer.notify();
    }
    expect(shell.invoke.mock.calls).toEqual([
      ['resize_widget', { height: 326 }],
      ['resize_widget', { height: 210 }],
      ['resize_widget', { height: 210 }],
      ['resize_widget', { height: 27 }],
    ]);
    view.unmount();
    expect(observer.disconnected).toBe(true);
  });

  it('swallows a refusal of the native side', async () => {
    const shell = fakeShell({
      resize_widget: () => {
        throw 'Cette commande est réservée au mini chronomètre.';
      },
    });
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      const { WidgetShell } = await loadElements(shell);
      render(<WidgetShell />);
      FakeResizeObserver.made[0].notify();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(shell.invoke).toHaveBeenCalledTimes(1);
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });

  it('only frames in a browser', async () => {
    const { WidgetShell } = await loadElements(null);
    const view = render(<WidgetShell>x</WidgetShell>);
    expect(FakeResizeObserver.made).toEqual([]);
    expect(view.container.innerHTML).toBe('<main class="widget-shell"><div>x</div></main>');
  });
});

describe('LanguagePicker', () => {
  it.each(['fr', 'en', 'de'])('keeps its fixed label and options in %s and shows that language', async (language) => {
    const { LanguagePicker } = await loadElements(null, language);
    render(<LanguagePicker />);
    const select = screen.getByRole('combobox', { name: 'Langue / Language / Sprache' }) as HTMLSelectElement;
    expect(select.className).toBe('language-picker');
    expect(select.value).toBe(language);
    expect([...select.options].map((option) => [option.value, option.text])).toEqual([
      ['fr', 'Français'],
      ['en', 'English'],
      ['de', 'Deutsch'],
    ]);
  });

  it('hands the chosen language to setLanguage and ignores its failure', async () => {
    const setLanguage = vi.fn(async () => {
      throw 'Session indisponible.';
    });
    vi.doMock('./i18n', async (importOriginal) => ({ ...(await importOriginal<object>()), setLanguage }));
    const { LanguagePicker } = await loadElements();
    render(<LanguagePicker />);
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'de' } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(setLanguage).toHaveBeenCalledWith('de');
  });
});

describe('icons', () => {
  it('has the nineteen drawings, and an unknown name draws nothing', async () => {
    vi.resetModules();
    const { icons, Icon } = await import('./icons');
    expect(Object.keys(icons)).toEqual([
      'clock',
      'projects',
      'report',
      'team',
      'spark',
      'settings',
      'plus',
      'play',
      'pause',
      'stop',
      'arrow',
      'download',
      'close',
      'widget',
      'logout',
      'check',
      'edit',
      'link',
      'chevron',
    ]);
    const { container } = render(
      <>
        <Icon name="nothing" />
        <Icon name="play" size={16} />
        <Icon name="toString" />
      </>,
    );
    const [unknown, play, inherited] = container.querySelectorAll('svg');
    expect(unknown.childElementCount).toBe(0);
    expect(inherited.childElementCount).toBe(0);
    expect(unknown.getAttribute('aria-hidden')).toBe('true');
    expect(play.getAttribute('width')).toBe('16');
    expect(play.querySelector('path')!.getAttribute('fill')).toBe('currentColor');
  });

  it('draws the logo with its name unless compact', async () => {
    const { Logo } = await import('./icons');
    const { container } = render(
      <>
        <Logo />
        <Logo compact />
      </>,
    );
    const [full, compact] = container.querySelectorAll('span.logo');
    expect(full.textContent).toBe('corvalen.');
    expect(full.querySelector('.logo-dot')!.textContent).toBe('.');
    expect(compact.textContent).toBe('');
    expect(compact.querySelector('svg')!.getAttribute('viewBox')).toBe('0 0 96 96');
  });
});

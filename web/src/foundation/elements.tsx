// Building blocks shared by the application root and every screen.
import { useEffect, useId, useLayoutEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { useDialogPending } from './actions';
import { invoke, isDesktop } from './bridge';
import { getLanguage, setLanguage, translate } from './i18n';
import { Icon } from './icons';

// ---- Dialog ----------------------------------------------------------------

/**
 * A modal dialog that opens itself when placed on the page. It never closes
 * itself: Escape, the close button and a click on the backdrop call `close`,
 * and the owner removes the dialog.
 *
 * Its content is placed only once the element is open. Opening a modal dialog
 * moves the focus to its first control (the close button), which would undo a
 * field's `autoFocus` run while the element was still closed; placed into the
 * open dialog, the field marked `autoFocus` keeps the focus, whenever its
 * content arrives (a form loaded later, the next step of a form). Without such
 * a field the focus stays where the browser put it.
 */
export function Dialog({ title, children, close }: { title: ReactNode; children?: ReactNode; close: () => void }) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const closeRef = useRef(close);
  const pressedOutside = useRef(false);
  const [opened, setOpened] = useState(false);
  useLayoutEffect(() => {
    closeRef.current = close;
  });

  // A layout effect: the listeners are gone before the element leaves the
  // page, and the content is drawn before the first paint.
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (!dialog.open) dialog.showModal();
    setOpened(true);
    let mounted = true;
    const onCancel = (event: Event) => {
      event.preventDefault();
      closeRef.current();
    };
    // A browser may still close the element on its own (a second Escape
    // without a user activation in between skips the cancel event). The
    // owner must then hear of it, or its state would keep an invisible dialog.
    const onClose = () => {
      if (mounted) closeRef.current();
    };
    dialog.addEventListener('cancel', onCancel);
    dialog.addEventListener('close', onClose);
    return () => {
      mounted = false;
      dialog.removeEventListener('cancel', onCancel);
      dialog.removeEventListener('close', onClose);
    };
  }, []);

  return (
    <dialog
      ref={ref}
      className="dialog"
      aria-labelledby={titleId}
      onMouseDown={(event) => {
        pressedOutside.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        // The backdrop and the box's bare padding are the element itself. A
        // press that began inside (a text selected past the edge of a field)
        // ends there too, and must not throw away what was typed.
        if (event.target === event.currentTarget && pressedOutside.current) close();
        pressedOutside.current = false;
      }}
    >
      <div className="dialog-heading">
        <h2 id={titleId}>{title}</h2>
        <button type="button" className="icon-button" aria-label={translate('Fermer')} onClick={close}>
          <Icon name="close" size={20} />
        </button>
      </div>
      {opened && children}
    </dialog>
  );
}

// ---- Small blocks ----------------------------------------------------------

export function Field({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children?: ReactNode }) {
  return (
    <label className="field">
      <span>{label}</span>
      {children}
      {hint !== undefined && hint !== null && hint !== '' && <small>{hint}</small>}
    </label>
  );
}

export function EmptyState({ title, detail, action }: { title: ReactNode; detail?: ReactNode; action?: ReactNode }) {
  return (
    <div className="empty">
      <span className="empty-icon">
        <Icon name="clock" size={28} />
      </span>
      <h3>{title}</h3>
      <p>{detail}</p>
      {action}
    </div>
  );
}

/**
 * The heading every page opens with: a small capital line, the title with its
 * coloured dot and a quiet line below; `children` go on the right (the page's
 * main action, a date).
 */
export function PageHeading({
  eyebrow,
  title,
  lead,
  children,
}: {
  eyebrow: ReactNode;
  title: ReactNode;
  lead: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="page-heading">
      <div>
        <p className="eyebrow">{eyebrow}</p>
        <h1>
          {title}
          <span className="title-dot">.</span>
        </h1>
        <p className="quiet">{lead}</p>
      </div>
      {children}
    </div>
  );
}

/**
 * The foot of a dialog's form: "Annuler" closes the dialog, the primary
 * button submits the form.
 */
export function FormFooter({ close, submit, disabled }: { close: () => void; submit: ReactNode; disabled?: boolean }) {
  const pending = useDialogPending();
  return (
    <div className="form-footer">
      <button type="button" className="button secondary" onClick={close}>
        {translate('Annuler')}
      </button>
      <button type="submit" className="button primary" disabled={disabled || pending}>
        {submit}
      </button>
    </div>
  );
}

/**
 * The month chooser of a page's toolbar. Emptying the field keeps the month
 * shown: `onChange` only ever hears of a whole month.
 */
export function MonthField({
  label,
  value,
  onChange,
}: {
  label: ReactNode;
  value: string;
  onChange: (month: string) => void;
}) {
  return (
    <label className="inline-field">
      <span>{label}</span>
      <input
        type="month"
        required
        value={value}
        onChange={(event) => {
          if (event.target.value !== '') onChange(event.target.value);
        }}
      />
    </label>
  );
}

export function Badge({ children, tone = '' }: { children?: ReactNode; tone?: '' | 'green' | 'yellow' }) {
  return <span className={tone ? `badge ${tone}` : 'badge'}>{children}</span>;
}

/** The first letters of the first two words; only the space character separates words. */
export function initials(name: string): string {
  return name
    .split(' ')
    .filter((word) => word !== '')
    .slice(0, 2)
    .map((word) => Array.from(word)[0])
    .join('')
    .toUpperCase();
}

export function Avatar({ name, small = false }: { name: string; small?: boolean }) {
  return (
    <span className={small ? 'avatar small' : 'avatar'} aria-hidden="true">
      {initials(name)}
    </span>
  );
}

// ---- Forms -----------------------------------------------------------------

/** Stops the browser's own submission and reads the form the handler is attached to. */
export function readForm(event: FormEvent<HTMLFormElement>): FormData {
  event.preventDefault();
  return new FormData(event.currentTarget);
}

export function formText(data: FormData, name: string): string {
  const value = data.get(name);
  return value === null ? '' : String(value);
}

// ---- Duration formats ------------------------------------------------------

const twoDigits = (value: number) => String(value).padStart(2, '0');

/** HH:MM:SS, hours never wrapped at 24; negative (and non-numeric) input reads as zero. */
export function formatClock(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor(whole / 60) % 60;
  return `${twoDigits(hours)}:${twoDigits(minutes)}:${twoDigits(whole % 60)}`;
}

/** Totals such as "7h 05". */
export function formatHours(seconds: number): string {
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor(seconds / 60) % 60;
  return translate('{0}h {1}', hours, twoDigits(minutes));
}

// ---- Mini-timer frame ------------------------------------------------------

/** Frame of the mini-timer page; in the desktop it keeps the window fitted to its content. */
export function WidgetShell({ children }: { children?: ReactNode }) {
  const content = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const element = content.current;
    if (!isDesktop || !element) return;
    const observer = new ResizeObserver(() => {
      // 26: the frame's padding of 13 above and below the content.
      const height = Math.ceil(element.getBoundingClientRect().height + 26);
      invoke('resize_widget', { height }).catch(() => {});
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  return (
    <main className="widget-shell">
      <div ref={content}>{children}</div>
    </main>
  );
}

// ---- Language --------------------------------------------------------------

export function LanguagePicker() {
  return (
    <select
      className="language-picker"
      aria-label="Langue / Language / Sprache"
      value={getLanguage()}
      onChange={(event) => {
        // Read now: the controlled select goes back to the current language
        // as soon as this handler returns.
        const code = event.target.value as 'fr' | 'en' | 'de';
        // A failed change keeps the page as it is; there is nothing to show.
        Promise.resolve()
          .then(() => setLanguage(code))
          .catch(() => {});
      }}
    >
      <option value="fr">Français</option>
      <option value="en">English</option>
      <option value="de">Deutsch</option>
    </select>
  );
}

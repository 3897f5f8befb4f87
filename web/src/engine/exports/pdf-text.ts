// Text as the report's PDF can draw it, and its wrapping into lines.
//
// The embedded Manrope has no glyph for most Unicode spaces, tabs or control
// characters: drawn as they are they show as boxes, and the PDF writer
// itself breaks a drawn text at \r, \f and \n, which would print the rest of
// the line over the next one. So every text is first made drawable, then
// split into its own lines, then wrapped.

// Spaces without a glyph in the font that may break a line: a plain space.
const BREAKING_SPACES = /[\t\u1680\u2000-\u2006\u2008-\u200a\u205f\u3000]/g;
// Spaces without a glyph that must not break (the narrow no-break space that
// French number formats use, the figure space): the font's no-break space.
const NO_BREAK_SPACES = /[\u2007\u202f]/g;
// Line and page separators: each starts a new line of its own.
const LINE_BREAKS = /[\n\v\f\u0085\u2028\u2029]/g;
// Control characters left over, and zero-width marks that the font cannot
// draw: nothing to show.
// eslint-disable-next-line no-control-regex -- control characters are what it finds
const UNDRAWABLE = /[\u0000-\u0008\u000e-\u001f\u007f-\u0084\u0086-\u009f\u200b\ufeff]/g;

/** The text's lines, each holding only characters the font can place. */
export function drawableLines(text: string): string[] {
  return String(text)
    .replaceAll('\r', '')
    .replace(LINE_BREAKS, '\n')
    .replace(UNDRAWABLE, '')
    .replace(BREAKING_SPACES, ' ')
    .replace(NO_BREAK_SPACES, '\u00a0')
    .split('\n');
}

/** The text on one line: its line breaks become spaces. */
export function drawableLine(text: string): string {
  return drawableLines(text).join(' ');
}

// After `drawableLines` the only space that ends a word is U+0020; a no-break
// space belongs to the word around it.
const RUNS = / +|[^ ]+/g;

/** The alternating runs of spaces and of other characters of a drawable line. */
export function textRuns(line: string): string[] {
  return line.match(RUNS) ?? [];
}

/**
 * One line of drawable text wrapped at `maxWidth`, with `measure` giving a
 * text's width. A line never starts with a space; a line broken between
 * words loses its trailing spaces. A word wider than the whole width is cut
 * between code points (never inside a surrogate pair).
 */
export function wrapLine(line: string, maxWidth: number, measure: (text: string) => number): string[] {
  const lines: string[] = [];
  let current = '';
  let width = 0;
  const breakLine = (text: string) => {
    lines.push(text);
    current = '';
    width = 0;
  };
  for (const run of textRuns(line)) {
    const runWidth = measure(run);
    const isSpace = run.charCodeAt(0) === 0x20;
    if (runWidth > maxWidth && !isSpace) {
      for (const character of run) {
        const characterWidth = measure(character);
        if (current !== '' && width + characterWidth > maxWidth) breakLine(current);
        // A no-break space where a cut falls would open the next line with a gap.
        if (current === '' && character === '\u00a0') continue;
        current += character;
        width += characterWidth;
      }
      continue;
    }
    if (width + runWidth > maxWidth) breakLine(current.replace(/ +$/, ''));
    if (isSpace && current === '') continue;
    current += run;
    width += runWidth;
  }
  lines.push(current);
  return lines;
}

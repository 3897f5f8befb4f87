// Pure helpers of the stand-in server: reading what members type (durations,
// dates, instants), calendar arithmetic in the workspace's zone, and the
// export file formats (CSV, a small PDF, a stored zip).
import { crc32 } from 'node:zlib';

export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const bad = (message) => new HttpError(400, message);

// ---------------------------------------------------------------- durations

const DURATION_HINT = 'Précisez une durée comme 1h30, 01:30, 90 min ou 1,5 h.';
const MAX_SAFE = 9007199254740991n;

// Reads "2h", "1h30", "1 h 5 min", "01:30", "90 min", "1,5 h" as seconds
// (a whole number of minutes). Integer arithmetic only, so long inputs are
// refused by the range test instead of being rounded.
export function parseDuration(input) {
  const text = String(input ?? '')
    .trim()
    .toLowerCase();
  let minutes;
  let m;
  if ((m = /^(\d+)\s*h(?:\s*([0-5]\d|\d)(?:\s*min)?)?$/u.exec(text))) {
    minutes = BigInt(m[1]) * 60n + BigInt(m[2] ?? 0);
  } else if ((m = /^(\d+):([0-5]\d)$/u.exec(text))) {
    minutes = BigInt(m[1]) * 60n + BigInt(m[2]);
  } else if ((m = /^(\d+)\s*min$/u.exec(text))) {
    minutes = BigInt(m[1]);
  } else if ((m = /^(\d+)[,.](\d+)\s*h$/u.exec(text))) {
    const scale = 10n ** BigInt(m[2].length);
    const t = (BigInt(m[1]) * scale + BigInt(m[2])) * 60n;
    if (t % scale !== 0n) throw bad('La durée doit être exprimable en minutes entières.');
    minutes = t / scale;
  } else {
    throw bad(DURATION_HINT);
  }
  const seconds = minutes * 60n;
  if (seconds === 0n || seconds > MAX_SAFE) {
    throw bad('La durée doit être positive, sûre et exprimable en minutes entières.');
  }
  return Number(seconds);
}

// ---------------------------------------------------------------- instants

export function parseTimestamp(input) {
  const text = String(input ?? '');
  if (!/^\d{4}-\d{2}-\d{2}T.*(?:Z|[+-]\d{2}:\d{2})$/u.test(text)) {
    throw bad('Précisez un horodatage ISO avec son fuseau.');
  }
  const ms = Date.parse(text);
  if (!Number.isFinite(ms)) throw bad('Précisez un horodatage ISO avec son fuseau.');
  if (ms % 1000 !== 0) throw bad('Les horodatages doivent être en secondes entières.');
  return ms / 1000;
}

export function isoSeconds(seconds) {
  return new Date(seconds * 1000).toISOString();
}

// ---------------------------------------------------------------- calendar

const formatters = new Map();
function partsFormatter(timeZone) {
  let f = formatters.get(timeZone);
  if (!f) {
    f = new Intl.DateTimeFormat('en-CA', {
      timeZone,
      hourCycle: 'h23',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    });
    formatters.set(timeZone, f);
  }
  return f;
}

function zonedParts(ms, timeZone) {
  const out = {};
  for (const p of partsFormatter(timeZone).formatToParts(new Date(ms))) {
    if (p.type !== 'literal') out[p.type] = Number(p.value);
  }
  return out;
}

export function isValidTimeZone(zone) {
  if (typeof zone !== 'string' || zone === '' || zone.length > 100) return false;
  try {
    partsFormatter(zone);
    return true;
  } catch {
    return false;
  }
}

export function isValidDate(text) {
  if (typeof text !== 'string' || !/^\d{4}-\d{2}-\d{2}$/u.test(text)) return false;
  const [y, m, d] = text.split('-').map(Number);
  const date = new Date(Date.UTC(y, m - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d;
}

const pad = (n, w = 2) => String(n).padStart(w, '0');

export function dateInTimeZone(seconds, timeZone) {
  const p = zonedParts(seconds * 1000, timeZone);
  return `${pad(p.year, 4)}-${pad(p.month)}-${pad(p.day)}`;
}

function offsetMs(ms, timeZone) {
  const p = zonedParts(ms, timeZone);
  const asUtc = Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second);
  return asUtc - Math.floor(ms / 1000) * 1000;
}

// First instant of a local calendar day, in epoch seconds. Where the zone
// skips midnight the first existing instant of that day is taken.
function startOfDay(y, m, d, timeZone) {
  const wall = Date.UTC(y, m - 1, d);
  let t = wall - offsetMs(wall, timeZone);
  t = wall - offsetMs(t, timeZone);
  const target = `${pad(y, 4)}-${pad(m)}-${pad(d)}`;
  // Land before the day's start, then walk forward to its first instant.
  while (dateInTimeZone(Math.floor(t / 1000), timeZone) >= target) t -= 3600 * 1000;
  while (dateInTimeZone(Math.floor(t / 1000), timeZone) < target) t += 60 * 1000;
  return Math.floor(t / 1000);
}

export function monthBounds(month, timeZone) {
  if (typeof month !== 'string' || !/^\d{4}-(0[1-9]|1[0-2])$/u.test(month)) {
    throw bad('Le mois doit être au format AAAA-MM.');
  }
  const [y, m] = month.split('-').map(Number);
  const next = m === 12 ? [y + 1, 1] : [y, m + 1];
  return { from: startOfDay(y, m, 1, timeZone), to: startOfDay(next[0], next[1], 1, timeZone) };
}

// ---------------------------------------------------------------- exports

export function formatHms(seconds) {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return `${pad(h)}:${pad(m)}:${pad(seconds % 60)}`;
}

export function csvField(value) {
  let text = value === undefined || value === null ? '' : String(value);
  // Spreadsheets run a cell that starts with a formula sign.
  if (/^[\s\u0000-\u001f]*[=+\-@]/u.test(text) || /^[\t\r\n]/u.test(text)) text = `'${text}`;
  return `"${text.replaceAll('"', '""')}"`;
}

export function buildCsv(report) {
  const header = [
    'entry_id',
    'member',
    'project',
    'description',
    'date',
    'duration_seconds',
    'duration',
    'timezone',
    'approved_summaries',
    'shared_notes',
  ];
  const rows = [header.map(csvField).join(';')];
  for (const e of report.entries) {
    const summaries = report.summaries.filter((s) => s.memberId === e.memberId).map((s) => s.text);
    const notes = report.notes
      .filter((n) => n.memberId === e.memberId && n.projectId === e.projectId)
      .map((n) => n.text);
    rows.push(
      [
        e.id,
        e.memberName,
        e.projectName,
        e.description,
        e.workDate ?? isoSeconds(e.createdAt),
        e.reportSeconds,
        formatHms(e.reportSeconds),
        report.timezone,
        summaries.join('\n'),
        notes.join('\n'),
      ]
        .map(csvField)
        .join(';'),
    );
  }
  return `\ufeff${rows.join('\r\n')}`;
}

// A one-page PDF listing the report's figures in the base Helvetica font;
// enough for a file that PDF readers open, not a faithful layout.
export function buildPdf(report) {
  const ascii = (s) =>
    String(s)
      .normalize('NFD')
      .replace(/[^\x20-\x7e]/gu, '')
      .replace(/[\\()]/gu, '\\$&');
  const lines = [
    `Corvalen - ${report.workspaceName} - ${report.month}`,
    `Total: ${formatHms(report.totalSeconds)} (${report.entryCount} entries)`,
    ...report.entries.slice(0, 40).map((e) => `${e.memberName} - ${e.projectName} - ${formatHms(e.reportSeconds)}`),
  ];
  const stream = ['BT', '/F1 11 Tf', '45 790 Td', '14 TL', ...lines.map((l) => `(${ascii(l)}) Tj T*`), 'ET'].join('\n');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${Buffer.byteLength(stream)} >>\nstream\n${stream}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// A zip archive whose members are stored without compression.
export function buildZip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of files) {
    const nameBuf = Buffer.from(name, 'utf8');
    const crc = crc32(data) >>> 0;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // names are UTF-8
    local.writeUInt16LE(0, 8);
    local.writeUInt32LE(0, 10);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    locals.push(local, nameBuf, data);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + data.length;
  }
  const centralBuf = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(centralBuf.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, centralBuf, end]);
}

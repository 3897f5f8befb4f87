// Reads exported report files back with programs no one here wrote: Python's
// csv and json modules, qpdf, poppler (pdfinfo, pdffonts, pdftotext) and
// unzip. Each check throws on a file those programs would not accept, and
// answers what they read so that the caller can check the content.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

/** Runs a program and answers its standard output. */
export const run = (command, args, input) => execFileSync(command, args, { encoding: 'utf8', input });

/** The CSV's rows as Python's csv module reads them (the byte-order mark, ";", no final line end). */
export function readCsv(file) {
  return JSON.parse(
    run('python3', [
      '-c',
      `
import csv, io, json, sys
raw = open(sys.argv[1], 'rb').read()
assert raw.startswith(b'\\xef\\xbb\\xbf')
text = raw[3:].decode('utf-8')
assert not text.endswith('\\r\\n')
json.dump(list(csv.reader(io.StringIO(text, newline=''), delimiter=';')), sys.stdout)
`,
      file,
    ]),
  );
}

/** Checks that qpdf finds the PDF sound and poppler reads A4 pages with Manrope embedded; answers its text. */
export function readPdf(file) {
  run('qpdf', ['--check', file]);
  assert.match(run('pdfinfo', [file]), /Page size:\s+595\.\d+ x 841\.\d+ pts \(A4\)/);
  assert.match(run('pdffonts', [file]), /Manrope.*yes\s+yes/);
  return run('pdftotext', ['-layout', file, '-']);
}

/**
 * Checks that unzip finds the archive sound and holds the table, the
 * printable report and the data, in that order; answers the data as Python's
 * json module reads it.
 */
export function readZip(file) {
  run('unzip', ['-tq', file]);
  assert.deepEqual(run('unzip', ['-Z1', file]).trim().split('\n'), ['temps.csv', 'rapport.pdf', 'rapport.json']);
  return JSON.parse(
    run(
      'python3',
      ['-c', 'import json, sys; print(json.dumps(json.load(sys.stdin)))'],
      execFileSync('unzip', ['-p', file, 'rapport.json'], { encoding: 'utf8' }),
    ),
  );
}

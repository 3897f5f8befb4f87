// Every French text written literally in a `translate` call must be a key of
// the dictionary, or it shows in French whatever the language. This reads the
// sources of the whole web client, so it keeps watch as screens are added.

import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { translations } from './translations';

const SRC = fileURLToPath(new URL('..', import.meta.url));

function sourceFiles(dir: string): string[] {
  const found: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'node_modules') found.push(...sourceFiles(path));
    } else if (
      /\.tsx?$/.test(entry.name) &&
      !/\.test\.tsx?$/.test(entry.name) &&
      !entry.name.endsWith('.d.ts') &&
      entry.name !== 'translations.ts'
    ) {
      found.push(path);
    }
  }
  return found.sort();
}

interface LiteralCall {
  where: string;
  text: string;
}

// The names under which a file calls `translate`: its own name, plus any alias
// given when importing it from the translation module.
function translateNames(file: ts.SourceFile): Set<string> {
  const names = new Set(['translate']);
  for (const statement of file.statements) {
    if (!ts.isImportDeclaration(statement) || !ts.isStringLiteral(statement.moduleSpecifier)) continue;
    if (!/(^|\/)i18n$/.test(statement.moduleSpecifier.text)) continue;
    const bindings = statement.importClause?.namedBindings;
    if (bindings && ts.isNamedImports(bindings)) {
      for (const element of bindings.elements) {
        if ((element.propertyName ?? element.name).text === 'translate') names.add(element.name.text);
      }
    }
  }
  return names;
}

function parse(path: string, text: string): ts.SourceFile {
  const kind = path.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  return ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, kind);
}

// Calls of `translate` whose first argument is one whole string literal (quoted,
// or a template without substitutions), wherever they stand and however they wrap.
function literalCalls(file: ts.SourceFile): LiteralCall[] {
  const names = translateNames(file);
  const calls: LiteralCall[] = [];
  const visit = (node: ts.Node): void => {
    if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && names.has(node.expression.text)) {
      const first = node.arguments[0];
      if (first && (ts.isStringLiteral(first) || ts.isNoSubstitutionTemplateLiteral(first))) {
        const { line } = file.getLineAndCharacterOfPosition(first.getStart(file));
        calls.push({ where: `${relative(SRC, file.fileName)}:${line + 1}`, text: first.text });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return calls;
}

describe('literal texts passed to translate', () => {
  it('are all keys of the dictionary', () => {
    const calls = sourceFiles(SRC).flatMap((path) => literalCalls(parse(path, readFileSync(path, 'utf8'))));
    // The translation module translates the document title itself, so an empty
    // result means the scan is broken, not that the sources are clean.
    expect(calls.some((call) => call.where.startsWith(join('foundation', 'i18n.ts')))).toBe(true);
    const unknown = calls
      .filter((call) => !Object.hasOwn(translations, call.text))
      .map((call) => `${call.where}: ${JSON.stringify(call.text)}`);
    expect(unknown).toEqual([]);
  });

  it('finds calls written over several lines, with comments, escapes and aliases', () => {
    const source = [
      "import { translate as t } from './i18n';",
      'const a = translate(',
      '  // a comment before the text',
      "  'Mon espace ',",
      '  name,',
      ');',
      'const b = t(`Vue d\\u2019ensemble`);',
      'const c = translate("Pas une clé");',
      'const d = translate(`Avec ${valeur}`);',
      'const e = other.translate("Ignoré");',
      'const f = <p title={translate(\'Fermer\')} style={{ transform: "translate(0 -2)" }} />;',
    ].join('\n');
    const file = parse(join(SRC, 'sample.tsx'), source);
    expect([...translateNames(file)].sort()).toEqual(['t', 'translate']);
    const found = literalCalls(file).map((call) => call.text);
    expect(found).toEqual(['Mon espace ', 'Vue d’ensemble', 'Pas une clé', 'Fermer']);
  });
});

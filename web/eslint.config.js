// Lint rules of the web client. Beyond the usual checks they keep its shape:
// - a screen imports the foundation, the engine's entry and its own folder,
//   never another screen or the app root;
// - the foundation imports nothing above itself;
// - the engine imports only the foundation;
// - product modules never import the test fakes;
// - no module takes part in an import cycle.
import { readdirSync } from 'node:fs';
import js from '@eslint/js';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

const screens = readdirSync(new URL('./src/screens', import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

const zones = [
  {
    target: './src/foundation',
    from: ['./src/engine', './src/app', './src/screens'],
    message: 'The foundation imports nothing above itself.',
  },
  {
    target: './src/engine',
    from: ['./src/app', './src/screens'],
    message: 'The engine imports only the foundation.',
  },
  {
    target: './src/screens',
    from: './src/app',
    message: 'A screen never imports the app root.',
  },
  {
    target: './src/screens',
    from: './src/engine',
    except: ['./index.ts'],
    message: 'A screen imports the engine through its entry, engine/index.ts.',
  },
  ...screens.map((name) => ({
    target: `./src/screens/${name}`,
    from: './src/screens',
    except: [`./${name}`],
    message: 'A screen never imports another screen.',
  })),
];

export default tseslint.config(
  { ignores: ['**/dist/', '**/node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat['recommended-latest'],
  {
    files: ['**/*.{ts,tsx,js,mjs}'],
    plugins: { 'import-x': importX },
    settings: {
      // The cycle check reads every imported module, TypeScript included.
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/extensions': ['.ts', '.tsx', '.js', '.mjs'],
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.mjs'] })],
    },
    rules: {
      'import-x/no-cycle': 'error',
      'import-x/no-self-import': 'error',
      'import-x/no-restricted-paths': ['error', { zones }],
    },
  },
  {
    // A leading underscore marks a parameter kept for its position or its type.
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // Fakes play the outside world, whose JSON comes in any shape.
    files: ['src/testing/**'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  {
    files: ['*.config.{js,ts}', 'bench/**', 'tests/**'],
    languageOptions: { globals: { URL: 'readonly', process: 'readonly', console: 'readonly' } },
  },
  {
    // Product modules stay clear of the test fakes.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/**/*.test.{ts,tsx}', 'src/testing/**'],
    rules: {
      'import-x/no-restricted-paths': [
        'error',
        { zones: [...zones, { target: './src', from: './src/testing', message: 'Only tests import the test fakes.' }] },
      ],
    },
  },
);

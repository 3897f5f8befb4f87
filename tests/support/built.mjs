// Where tests find what the build made: the build directory that
// scripts/build and scripts/test use, CORVALEN_BUILD_DIR (relative to the
// repository, as scripts/build takes it) or the repository's own build/.
// Never a path of some other checkout: a test that silently ran another
// build's binary would test code that is not in this clone.
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';

export const repoRoot = resolve(import.meta.dirname, '../..');
export const buildDir = resolve(repoRoot, process.env.CORVALEN_BUILD_DIR || 'build');

// The absolute path of a file the build makes, `relative` to the build
// directory. Throws, naming the build step, when the file is not there.
export function builtFile(relative, { target } = {}) {
  const path = join(buildDir, relative);
  if (!existsSync(path)) {
    const step = target ? `scripts/build (or: cmake --build "${buildDir}" --target ${target})` : 'scripts/build';
    throw new Error(`${path} is missing: build it first with ${step}`);
  }
  return path;
}

// Bundles one TypeScript module of the front end, with everything it imports, into a
// single classic script that defines one global. Node 20 cannot run TypeScript itself,
// and the JavaScriptCore shell runs no modules at all, so the tools go through Vite's
// own build (already a dependency of web/) instead of a separate runner.
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../web');

export async function bundleScript(entry, globalName) {
  const require = createRequire(path.join(WEB, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  const result = await build({
    configFile: false,
    root: WEB,
    logLevel: 'silent',
    build: { write: false, minify: false, lib: { entry, formats: ['iife'], name: globalName } },
  });
  const outputs = Array.isArray(result) ? result : [result];
  return outputs[0].output[0].code;
}

/** Runs a bundle in this process and gives its global. */
export function loadBundle(code, globalName) {
  return new Function(`${code}\nreturn ${globalName};`)();
}

// Reprints what failed in a vitest run (from its JSON report) so the end of a long
// log says which tests broke and why, without scrolling back through the run.
import { readFileSync } from 'node:fs';

const [reportPath] = process.argv.slice(2);
let report;
try {
  report = JSON.parse(readFileSync(reportPath, 'utf8'));
} catch (err) {
  console.log(`vitest left no readable report at ${reportPath}: ${err.message}`);
  process.exit(0);
}

const trim = (text, lines) => {
  const all = String(text).split('\n');
  return all.slice(0, lines).join('\n') + (all.length > lines ? `\n    … ${all.length - lines} more lines` : '');
};

let shown = 0;
let failedFiles = 0;
for (const file of report.testResults ?? []) {
  const failed = (file.assertionResults ?? []).filter((t) => t.status === 'failed');
  if (file.status !== 'failed' && failed.length === 0) continue;
  failedFiles += 1;
  console.log(`FAILED FILE ${file.name}`);
  if (failed.length === 0 && file.message) console.log(`  ${trim(file.message, 20)}`);
  for (const test of failed) {
    shown += 1;
    console.log(`  ✗ ${test.fullName}`);
    for (const message of test.failureMessages ?? []) console.log(`    ${trim(message, 20)}`);
  }
}
console.log(
  `vitest: ${report.numFailedTests ?? '?'} failed, ${report.numPassedTests ?? '?'} passed, ` +
    `${failedFiles} of ${(report.testResults ?? []).length} files failed` +
    (shown === 0 && failedFiles === 0 && report.success === false ? ' (the run failed outside any test file)' : ''),
);

// Types for tests that read the shared combat-log corpus.
export function corpusDir(): string;
export function corpusLogs(): string[];
export function corpusLog(name: string): string;

/**
 * A Storage for Node tests. `quota` (characters of keys and values together) makes writes
 * fail like a full browser storage; `broken` makes every access throw like a storage the
 * page may not use.
 */
export class MemoryStorage implements Storage {
  private data = new Map<string, string>();
  broken = false;

  constructor(private readonly quota = Infinity) {}

  get length(): number {
    this.check();
    return this.data.size;
  }

  key(index: number): string | null {
    this.check();
    return [...this.data.keys()][index] ?? null;
  }

  getItem(key: string): string | null {
    this.check();
    return this.data.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.check();
    const used = [...this.data].reduce((n, [k, v]) => (k === key ? n : n + k.length + v.length), 0);
    if (used + key.length + String(value).length > this.quota) {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    }
    this.data.set(key, String(value));
  }

  removeItem(key: string): void {
    this.check();
    this.data.delete(key);
  }

  clear(): void {
    this.check();
    this.data.clear();
  }

  private check(): void {
    if (this.broken) throw new DOMException('The operation is insecure.', 'SecurityError');
  }
}

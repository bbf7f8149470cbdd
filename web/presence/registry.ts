/** The list of characters the presence server knows on one game server. */
import { trimBaseUrl } from './batching';
import type { PresencePlayer } from './players';

export async function fetchRegistry(baseUrl: string, server: string): Promise<PresencePlayer[]> {
  const res = await fetch(trimBaseUrl(baseUrl) + '/v1/registry?server=' + encodeURIComponent(server));
  if (!res.ok) {
    await res.body?.cancel();
    throw new Error('HTTP ' + res.status);
  }
  let answer: { characters?: unknown };
  try {
    answer = (await res.json()) as { characters?: unknown };
  } catch {
    throw new Error('invalid answer from the presence server');
  }
  // A well-formed answer without a list means nobody is registered, not a failure.
  return Array.isArray(answer?.characters) ? (answer.characters as PresencePlayer[]) : [];
}

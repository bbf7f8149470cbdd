/** The list of characters the presence server knows on one game server. */
import { trimBaseUrl } from './batching';
import type { PresencePlayer } from './players';
import { answerCaps, answerJson, requestAnswer, type RequestOptions } from './request';
import { readRegistryAnswer } from './shapes';

export async function fetchRegistry(
  baseUrl: string,
  server: string,
  options: Partial<RequestOptions> = {},
): Promise<PresencePlayer[]> {
  const url = trimBaseUrl(baseUrl) + '/v1/registry?server=' + encodeURIComponent(server);
  const answer = await requestAnswer(url, {}, { cap: answerCaps.registry, ...options });
  if (!answer.ok) throw new Error('HTTP ' + answer.status);
  return readRegistryAnswer(answerJson(answer.body));
}

/** The presence network: records and uplink, live channel and registry, history backfill and met store. */
export { presenceStatuses, lfrpColor, instanceNumbers, defaultCharStatus } from './status';
export type { PresenceStatus, PresenceStatusInfo, CharStatus } from './status';
export { buildPing, buildSighting } from './records';
export type { Ping, PingKind, Sighting } from './records';
export { loadInstallId, installIdKey } from './install';
export {
  firstBackoffMs,
  maxBackoffMs,
  sendDelayMs,
  nextBatchDelayMs,
  batchPings,
  batchSightings,
  maxQueuedPings,
  maxQueuedSightings,
  nextBackoff,
  retryDelays,
  takeBatch,
  trimQueue,
  removeSent,
  parseQueue,
  trimBaseUrl,
  liveUrl,
} from './batching';
export type { UplinkQueue } from './batching';
export { appVersion, builtInPresenceUrl, fallbackPresenceUrl } from './config';
export {
  UplinkClient,
  UplinkHttpError,
  isRefusal,
  uplinkStatusLabels,
  queueKey,
  refusedKey,
  keptRefusedRecords,
  backfillDoneKey,
  liveReconnectMs,
} from './uplink';
export type { UplinkStatus, UplinkTimers, UplinkOptions, DeleteResult, FeedbackReason, RefusedRecord } from './uplink';
export {
  fieldLimits,
  maxLogTs,
  cutToBytes,
  cleanText,
  cleanOptional,
  cleanRaw,
  usableId,
  usableServer,
  finiteOrNull,
  usableLogTs,
} from './limits';
export type { LimitedField } from './limits';
export { activityOf, hueOf, seenHueOf, mapLivePlayer, mapRegistryPlayer, activeMs, staleMs } from './players';
export type { PresencePlayer, PlayerView, LiveMessage, Activity } from './players';
export { applyLiveMessage } from './live';
export type { LiveArrival, LiveToast, LiveUpdate } from './live';
export { fetchRegistry } from './registry';
export { answerCaps, requestTimeoutMs, requestAnswer, readCapped, answerJson, AnswerTooLargeError, RequestTimeoutError } from './request';
export type { Answer, RequestOptions } from './request';
export { readPresencePlayer, readRegistryAnswer, readPingsAnswer, readDeleteAnswer, readLiveMessage, shortList } from './shapes';
export { addToMet, topAreas, loadMet, loadMetFiles, saveMet, metKey, metFilesKey } from './met';
export type { MetRecord, SeenEntry } from './met';
export { BackfillRunner, chunkBytes, historyBatchPings, historyBatchSightings } from './backfill';
export type { BackfillState, BackfillOptions } from './backfill';
export { netFailure, netFailureText } from './netErrors';
export type { NetFailure } from './netErrors';

// How a failed request reads: an answer of the server carries its HTTP
// status; any other failure (the server unreachable, the answer lost on the
// way) carries none, and the request may have been applied all the same.

/** The HTTP status a failure carries, when it is an answer of the server. */
export function statusOf(error: unknown): number | undefined {
  if (typeof error !== 'object' || error === null || !('status' in error)) return undefined;
  const status = (error as { status: unknown }).status;
  return typeof status === 'number' ? status : Number(status);
}

/**
 * A server answer that says "not now" rather than "no": server errors,
 * time-outs and rate limits, and answers outside the error range that could
 * not be read (a proxy's page, a redirect that is never followed).
 */
export function isTemporaryStatus(status: number): boolean {
  return !(status >= 400 && status < 500) || status === 408 || status === 429;
}

/**
 * The server answered that it applied nothing: a refusal. A failure without
 * an answer, or a temporary one (a gateway that gave up while the server
 * went on, say), may have been applied.
 */
export function isRefusal(failure: unknown): boolean {
  const status = statusOf(failure);
  return status !== undefined && !isTemporaryStatus(status);
}

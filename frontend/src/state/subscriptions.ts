// The native event subscriptions of one holder. A subscription is registered asynchronously, so the
// holder may go away before a registration completes: such a late subscription is ended as soon as
// it arrives. Ending a subscription that fails is a warning; the other ends still take place.
import type { Unlisten } from "../bridge/commands";

export interface SubscriptionSet {
  // Keeps the subscription that `registration` resolves with; resolves once it is in place (or was
  // ended at once because the set was closed meanwhile). Rejects when the registration fails.
  add(registration: Promise<Unlisten>): Promise<void>;
  // True once `close` was called.
  readonly closed: boolean;
  // Ends every subscription in place, and every one that completes later.
  close(): void;
}

export function createSubscriptionSet(removalWarning: string): SubscriptionSet {
  const active = new Set<Unlisten>();
  let closed = false;

  const end = (unlisten: Unlisten) => {
    Promise.resolve()
      .then(unlisten)
      .catch((error: unknown) => console.warn(removalWarning, error));
  };

  return {
    get closed() {
      return closed;
    },
    async add(registration) {
      const unlisten = await registration;
      if (closed) end(unlisten);
      else active.add(unlisten);
    },
    close() {
      if (closed) return;
      closed = true;
      for (const unlisten of active) end(unlisten);
      active.clear();
    },
  };
}

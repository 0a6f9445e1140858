// The page's one notifier. notify returns at once and never fails towards its caller; it is a new
// function whenever the silence setting changes, so a notification asked for after the change
// follows the new setting (and holders that renew subscriptions on a new notify see the change).
import { useCallback, useState } from "react";
import { createNotifier, type Notify } from "./notifier";

export interface NotifierHolder {
  notify: Notify;
}

export function useNotifier(isSilenced: boolean): NotifierHolder {
  const [notifier] = useState(createNotifier);
  const notify = useCallback<Notify>(
    (title, body) => {
      void notifier.notify(title, body, isSilenced);
    },
    [notifier, isSilenced],
  );
  return { notify };
}

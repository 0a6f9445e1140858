// Desktop notifications, raised only when the user would not see the news otherwise: not while
// notifications are silenced, and not while the window is both focused and visible. The permission
// learnt last is remembered for the page's life, so a "denied" silences the page until it reloads.
import { appWindow, notification, type NotificationPermission } from "../bridge/native";

export interface NotifyDecision {
  isSilenced: boolean;
  isWindowFocused: boolean;
  isWindowVisible: boolean;
}

export function shouldNotify({ isSilenced, isWindowFocused, isWindowVisible }: NotifyDecision): boolean {
  return !isSilenced && !(isWindowFocused && isWindowVisible);
}

export type Notify = (title: string, body: string) => void;

export interface Notifier {
  // Resolves when the decision has been made and the notification shown or dropped; never rejects.
  notify(title: string, body: string, isSilenced: boolean): Promise<void>;
}

async function windowIsInFront(): Promise<{ focused: boolean; visible: boolean }> {
  try {
    const [focused, visible] = await Promise.all([appWindow.isFocused(), appWindow.isVisible()]);
    return { focused: focused === true, visible: visible === true };
  } catch {
    return { focused: false, visible: false };
  }
}

export function createNotifier(): Notifier {
  let permission: NotificationPermission | string | null = null;

  const permitted = async (): Promise<boolean> => {
    if (permission === "granted") return true;
    if (permission === "denied") return false;
    if ((await notification.isPermissionGranted()) === true) {
      permission = "granted";
      return true;
    }
    permission = await notification.requestPermission();
    return permission === "granted";
  };

  return {
    async notify(title, body, isSilenced) {
      const { focused, visible } = await windowIsInFront();
      if (!shouldNotify({ isSilenced, isWindowFocused: focused, isWindowVisible: visible })) return;
      try {
        if (!(await permitted())) return;
        await notification.notify({ title, body });
      } catch (error) {
        console.warn("Notification failed", error);
      }
    },
  };
}

// A layer that stands above the whole page as a modal one: while it is active, everything else in
// the page is inert (out of reach of the pointer, the keyboard and assistive technology), the
// focus is kept inside the layer, and Tab and Shift+Tab cycle through the layer's controls.
import { useLayoutEffect, type RefObject } from "react";

const FOCUSABLE = "button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex='-1'])";

function focusables(layer: HTMLElement): HTMLElement[] {
  return Array.from(layer.querySelectorAll<HTMLElement>(FOCUSABLE));
}

// Every element beside the layer or beside one of its ancestors, up to the body.
function elementsBeside(layer: HTMLElement): Element[] {
  const beside: Element[] = [];
  for (let node: HTMLElement | null = layer; node && node !== document.body; node = node.parentElement) {
    for (const sibling of Array.from(node.parentElement?.children ?? [])) {
      if (sibling !== node) beside.push(sibling);
    }
  }
  return beside;
}

// `fallback` takes the focus when the layer has no control (a tabIndex of -1 makes it focusable).
export function useModalLayer(layer: RefObject<HTMLElement | null>, fallback: RefObject<HTMLElement | null>, active: boolean) {
  // Run after every render: the layer's content changes with its state, and the page beneath may
  // gain elements (the main view appearing) while the layer stands. Elements that the page's other
  // views add beside the layer without it drawing again (a view loaded on demand mounting) are
  // caught by watching the layer's container, before they are ever painted reachable.
  useLayoutEffect(() => {
    const element = layer.current;
    if (!active || !element) return;
    const madeInert: Element[] = [];
    const claim = () => {
      for (const other of elementsBeside(element)) {
        if (other.hasAttribute("inert")) continue;
        other.setAttribute("inert", "");
        madeInert.push(other);
      }
      // Into the layer, and from the bare card onto a control as soon as one appears.
      const focused = document.activeElement;
      if (!element.contains(focused) || focused === fallback.current) (focusables(element)[0] ?? fallback.current)?.focus();
    };
    claim();
    const watcher = new MutationObserver(claim);
    if (element.parentElement) watcher.observe(element.parentElement, { childList: true });

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab") return;
      const controls = focusables(element);
      const at = controls.indexOf(document.activeElement as HTMLElement);
      event.preventDefault();
      if (controls.length === 0) return;
      const next = event.shiftKey ? (at <= 0 ? controls.length - 1 : at - 1) : at === controls.length - 1 ? 0 : at + 1;
      controls[next].focus();
    };
    element.addEventListener("keydown", onKeyDown);
    return () => {
      watcher.disconnect();
      element.removeEventListener("keydown", onKeyDown);
      for (const other of madeInert) other.removeAttribute("inert");
    };
  });
}

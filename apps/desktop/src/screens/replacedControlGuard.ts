// The second click of a double-click lands on whatever the first click put in place of the
// button it pressed: "Atender" gives way to "Mudo" and "Espera", "Encerrar chamada" and
// "Recusar" to the dial pad. A click that continues a click sequence (the pointer's click
// count above one) reaches a button only when the click before it in that sequence reached the
// same button; otherwise it is dropped before any handler sees it. What counts as one sequence
// (time and distance between the presses) is the platform's own double-click setting; clicks
// from the keyboard or from scripts carry no count and always pass.
import { useEffect } from "react";

interface LastClick {
  target: Element | null;
  count: number;
  // The sequence left the element it started on: none of its later clicks reaches a button.
  broken: boolean;
}

const buttonOf = (target: EventTarget | null): Element | null =>
  target instanceof Element ? (target.closest("button") ?? target) : null;

// Returns the click listener (to run first, in the capture phase).
export function replacedControlGuard(): (event: MouseEvent) => void {
  let last: LastClick | null = null;
  return (event) => {
    const count = event.detail;
    const target = buttonOf(event.target);
    if (count <= 1) {
      last = { target, count, broken: false };
      return;
    }
    const follows = last !== null && !last.broken && last.target === target && last.count === count - 1;
    last = { target, count, broken: !follows };
    if (follows || target?.tagName !== "BUTTON") return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
}

// Guards every button of the page while the calling component is mounted.
export function useReplacedControlGuard(): void {
  useEffect(() => {
    const guard = replacedControlGuard();
    window.addEventListener("click", guard, true);
    return () => window.removeEventListener("click", guard, true);
  }, []);
}

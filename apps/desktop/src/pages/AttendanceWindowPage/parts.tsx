// The pieces of the client-record page: its own title bar, a labelled value,
// the pause menu and the outcome dialog.
import { ChevronDown, Coffee, Minus, X } from "lucide-react";
import { useEffect, useState } from "react";
import type { Outcome } from "../../attendance/screenPop";
import { windowControls } from "../../lib/bridge";
import { hasOwnOutcomeColor, outcomeColor } from "./format";
import type { PauseReason } from "./recordStore";

export function AttendanceTitleBar({ onClose }: { onClose: () => void }) {
  // The shell drags only on presses whose target carries the marker, so the bar and its
  // label carry it and the buttons do not.
  return (
    <div className="aw-titlebar" data-quorvane-drag-region="">
      <span className="aw-titlebar__label" data-quorvane-drag-region="">
        Ficha do cliente
      </span>
      <div className="aw-titlebar__actions">
        <button
          type="button"
          className="aw-titlebar__btn"
          aria-label="Minimizar"
          title="Minimizar"
          onClick={() => void windowControls.minimize().catch(() => undefined)}
        >
          <Minus size={12} />
        </button>
        <button
          type="button"
          className="aw-titlebar__btn aw-titlebar__btn--close"
          aria-label="Fechar"
          title="Fechar"
          onClick={onClose}
        >
          <X size={12} />
        </button>
      </div>
    </div>
  );
}

export function FieldRow({ label, value }: { label: string; value: string | null | undefined }) {
  const shown = value === null || value === undefined || value === "" ? "—" : value;
  return (
    <div className="aw-field">
      <span className="aw-field__label">{label}</span>
      <span className="aw-field__value">{shown}</span>
    </div>
  );
}

export interface PauseMenuProps {
  reasons: PauseReason[];
  onPause: (id: string | number) => void;
  disabled: boolean;
}

export function PauseMenu({ reasons, onPause, disabled }: PauseMenuProps) {
  const [open, setOpen] = useState(false);
  // A finalisation under way closes the drop-down; nothing in it can be chosen meanwhile.
  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);
  if (reasons.length === 0) return null;
  const shown = open && !disabled;
  return (
    <div className="aw-pause-wrap">
      <button
        type="button"
        className="aw-btn-pause"
        disabled={disabled}
        aria-expanded={shown}
        onClick={() => setOpen((v) => !v)}
      >
        <Coffee size={15} />
        Pausa
        <ChevronDown size={13} />
      </button>
      {shown ? (
        <div className="aw-dropdown" role="menu">
          {reasons.map((r) => (
            <button
              key={String(r.id)}
              type="button"
              role="menuitem"
              className="aw-dropdown__item"
              disabled={disabled}
              onClick={() => {
                setOpen(false);
                if (!disabled) onPause(r.id);
              }}
            >
              <span>{r.name}</span>
              {r.isPaid ? <span className="aw-badge-paid">Remunerada</span> : null}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

export interface OutcomeDialogProps {
  outcomes: Outcome[];
  selected: string | null;
  note: string;
  finalising: boolean;
  onSelect: (id: string) => void;
  onNote: (text: string) => void;
  onCancel: () => void;
  onConfirm: () => void;
}

export function OutcomeDialog({ outcomes, selected, note, finalising, onSelect, onNote, onCancel, onConfirm }: OutcomeDialogProps) {
  return (
    <div className="aw-modal-overlay">
      <div className="aw-modal" role="dialog" aria-modal="true" aria-labelledby="aw-modal-title">
        <h3 className="aw-modal__title" id="aw-modal-title">
          Motivo do encerramento
        </h3>
        <p className="aw-modal__subtitle">Selecione o motivo para concluir o atendimento</p>
        <div className="aw-outcomes">
          {outcomes.map((o) => {
            const id = String(o.id);
            const chosen = selected === id;
            const style = chosen
              ? hasOwnOutcomeColor(o.type)
                ? { borderColor: outcomeColor(o.type), background: `${outcomeColor(o.type)}22` }
                : { borderColor: outcomeColor(o.type) }
              : undefined;
            return (
              <button
                key={id}
                type="button"
                className={`outcome-${o.type} aw-outcome-btn`}
                aria-pressed={chosen}
                style={style}
                onClick={() => onSelect(id)}
              >
                {o.name}
              </button>
            );
          })}
        </div>
        <textarea
          className="aw-textarea"
          rows={3}
          placeholder="Nota (opcional)"
          value={note}
          style={{ marginTop: 10 }}
          onChange={(e) => onNote(e.target.value)}
        />
        <div className="aw-modal-actions">
          <button type="button" className="aw-btn aw-btn--secondary" disabled={finalising} onClick={onCancel}>
            Cancelar
          </button>
          <button
            type="button"
            className="aw-btn aw-btn--primary"
            disabled={finalising || selected === null}
            onClick={onConfirm}
          >
            Confirmar encerramento
          </button>
        </div>
      </div>
    </div>
  );
}

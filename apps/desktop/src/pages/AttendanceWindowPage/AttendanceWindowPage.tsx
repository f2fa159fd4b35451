// The client-record window's page: one attendance, from the call's record to its
// finalisation.
import { useEffect, useState, useSyncExternalStore } from "react";
import { normalizeClientData } from "../../attendance/screenPop";
import { formatFieldValue, formatMmSs } from "./format";
import { AttendanceTitleBar, FieldRow, OutcomeDialog, PauseMenu } from "./parts";
import {
  configOf,
  outcomesOf,
  RecordStore,
  remainingSeconds,
  wrapUpRunning,
  wrapUpWarning,
} from "./recordStore";

const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

export interface AttendanceWindowPageProps {
  // Tests pass their own store; the page makes one otherwise.
  store?: RecordStore;
}

export function AttendanceWindowPage({ store: given }: AttendanceWindowPageProps = {}) {
  const [store] = useState(() => given ?? new RecordStore());
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  const close = () => void store.requestClose();
  const { session } = state;

  if (!session) {
    return (
      <div className="aw-shell">
        <AttendanceTitleBar onClose={close} />
        <div className="aw-body">
          <div className="aw-scroll">
            <p className="aw-waiting" style={{ margin: 0, color: "var(--text-secondary)" }}>
              A aguardar dados da chamada…
            </p>
          </div>
        </div>
      </div>
    );
  }

  const config = configOf(session);
  // The configuration is any JSON from the PBX: only text is shown.
  const campaign = session.campaignName || textOf(config?.campaignName);
  const queue = session.queueName || textOf(config?.queueName) || "—";
  const fields = normalizeClientData(session.clientData).fields.filter((f) => !!f && typeof f === "object");
  const running = wrapUpRunning(state);
  const warning = wrapUpWarning(state);
  const autoGen = !!config?.protocolAutoGen;
  const generated = typeof config?.generatedProtocol === "string" ? config.generatedProtocol : "";

  return (
    <div className="aw-shell">
      <AttendanceTitleBar onClose={close} />
      <div className="aw-body">
        <div className="aw-scroll">
          <div className="aw-header">
            <div className="aw-header__campaign">{campaign}</div>
            {state.callLive ? (
              <div className="aw-header__status aw-header__status--live">● Em chamada</div>
            ) : (
              <div className="aw-header__status aw-header__status--ended">
                {state.hangupReason === "caller" ? "● Chamada encerrada pelo cliente" : "● Chamada encerrada pelo agente"}
              </div>
            )}
          </div>

          {state.hangupReason === "caller" ? (
            <div className="aw-alert aw-alert--warning" role="status">
              Cliente encerrou a chamada — classifique e confirme.
            </div>
          ) : !state.callLive ? (
            <div className="aw-alert aw-alert--info" role="status">
              Chamada encerrada pelo agente — classifique e confirme.
            </div>
          ) : null}

          <section className="aw-section">
            <h3 className="aw-section__title">Dados do Operador</h3>
            <div className="aw-grid-3">
              <FieldRow label="Ramal" value={session.agentExtension} />
              <FieldRow label="Operador" value={session.agentName} />
              <FieldRow label="Fila de atendimento" value={queue} />
            </div>
          </section>

          <section className="aw-section">
            <h3 className="aw-section__title">Dados do Cliente</h3>
            <div className="aw-grid-fields">
              {fields.length === 0 ? (
                <p className="aw-empty">Sem campos disponíveis.</p>
              ) : (
                fields.map((f, i) => (
                  <FieldRow
                    key={`${String(f.key ?? "")}-${i}`}
                    label={String(f.label ?? "")}
                    value={formatFieldValue(f.value, f.fieldType)}
                  />
                ))
              )}
            </div>
          </section>

          {config && config.protocolEnabled !== true ? (
            <span className="aw-hint" style={{ marginBottom: 12 }}>
              Protocolo desactivado nesta campanha — ficha activa sem número de protocolo.
            </span>
          ) : null}
          {config && config.protocolEnabled === true ? (
            <section className="aw-section">
              <h3 className="aw-section__title">
                <label htmlFor="aw-protocol">Protocolo</label>
              </h3>
              <input
                id="aw-protocol"
                className="aw-input"
                type="text"
                value={state.protocol}
                readOnly={autoGen}
                required={!!config.protocolRequired}
                aria-required={!!config.protocolRequired}
                placeholder={generated || (autoGen ? "Gerando…" : "Digite o protocolo")}
                onChange={(e) => store.setProtocol(e.target.value)}
              />
              {autoGen ? <span className="aw-hint">Gerado automaticamente</span> : null}
            </section>
          ) : null}

          <section className="aw-section">
            <textarea
              className="aw-textarea"
              rows={3}
              placeholder="Nota (opcional)"
              aria-label="Nota"
              value={state.note}
              onChange={(e) => store.setNote(e.target.value)}
            />
          </section>
        </div>

        <div className="aw-actions">
          {running ? (
            <p className={`aw-wrapup ${warning ? "aw-wrapup--warning" : "aw-wrapup--normal"}`}>
              {warning
                ? `Encerramento automático em ${formatMmSs(remainingSeconds(state))}`
                : `Wrap-up — auto-encerramento em ${formatMmSs(remainingSeconds(state))}`}
            </p>
          ) : null}
          {state.error ? (
            <p className="aw-error" role="alert">
              {state.error}
            </p>
          ) : null}
          <div className="aw-footer">
            <PauseMenu reasons={state.pauseReasons} disabled={state.finalising} onPause={(id) => void store.pauseFromRecord(id)} />
            <button
              type="button"
              className="aw-btn aw-btn--primary"
              disabled={state.finalising}
              onClick={store.endAttendance}
            >
              {state.finalising ? "A encerrar…" : "Encerrar atendimento"}
            </button>
          </div>
        </div>
      </div>

      {state.dialogOpen && config ? (
        <OutcomeDialog
          outcomes={outcomesOf(config)}
          selected={state.selectedOutcome}
          note={state.dialogNote}
          finalising={state.finalising}
          onSelect={store.selectOutcome}
          onNote={store.setDialogNote}
          onCancel={store.cancelDialog}
          onConfirm={store.confirmDialog}
        />
      ) : null}
    </div>
  );
}

export default AttendanceWindowPage;

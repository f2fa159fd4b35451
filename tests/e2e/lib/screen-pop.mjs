// The record the stand-in PBX pops for agent 9001 on extension 2001, and the keys, in order, of
// the record the main window hands to the record window.
export const RECORD_KEYS = ["sessionVersion", "callId", "linkedId", "callerNumber", "queueName", "campaignId", "campaignName",
  "bridgedAt", "tenantSlug", "agentId", "agentName", "agentExtension", "clientData", "attendanceConfig"];

export const screenPop = (callId, extra = {}) => ({
  callId, agentExtension: "PJSIP/2001", queueName: "Vendas", campaignId: "camp-vendas",
  bridgedAt: new Date(Date.now() - 5000).toISOString(),
  clientData: { id: "cli-1", fields: [{ key: "nome", label: "Nome", value: "João Pereira", fieldType: "text" }] }, ...extra,
});

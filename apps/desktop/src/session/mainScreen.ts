// What the main screen shows besides the session: the tab, the forwarding dialog and the feature
// banner. The session store drives it (the tab goes back to the dialer at sign-out, the dialog
// belongs to the session that opened it); the attendance wiring follows its tab.
import { Emitter, type Unsubscribe } from "../lib/emitter";
import { Store } from "../lib/store";

export type SessionTab = "dialer" | "attendance" | "history" | "blf" | "settings";

export interface MainScreenState {
  activeTab: SessionTab;
  forwardDialogOpen: boolean;
  featureBanner: string | null;
}

export type MainScreenEvent = { type: "tab-changed"; tab: SessionTab };

export class MainScreenStore extends Store<MainScreenState> {
  private readonly events = new Emitter<MainScreenEvent>({ tag: "app", describe: (event) => event.type });

  constructor() {
    super({ activeTab: "dialer", forwardDialogOpen: false, featureBanner: null });
  }

  on = (listener: (event: MainScreenEvent) => void): Unsubscribe => this.events.on(listener);

  private patch(patch: Partial<MainScreenState>): void {
    this.publish({ ...this.getState(), ...patch });
  }

  selectTab = (tab: SessionTab): void => {
    if (this.getState().activeTab === tab) return;
    this.patch({ activeTab: tab });
    this.events.emit({ type: "tab-changed", tab });
  };

  showBanner = (text: string | null): void => {
    if (this.getState().featureBanner !== text) this.patch({ featureBanner: text });
  };

  dismissFeatureBanner = (): void => this.showBanner(null);

  openForwardDialog = (): void => {
    if (!this.getState().forwardDialogOpen) this.patch({ forwardDialogOpen: true });
  };

  closeForwardDialog = (): void => {
    if (this.getState().forwardDialogOpen) this.patch({ forwardDialogOpen: false });
  };
}

import { createRoot } from "react-dom/client";
import { createMainPage } from "./mainPage/mainPage";
import { MainRoot } from "./mainPage/MainRoot";
import { createUpdaterStore } from "./updater/updaterStore";
import "./styles/index.css";
import "./styles/main.css";

// The page's long-lived objects (engine, session, channels, updater), made once before React
// renders anything: a remount or StrictMode's double effects never make or drop a second one.
const page = createMainPage();
page.start();
const updater = createUpdaterStore();
updater.start();

createRoot(document.getElementById("root")!).render(<MainRoot page={page} updater={updater} />);

// The page's entry: the transport defines the event entry point as it loads,
// then the root renders the screen of this window's label.
import "./styles/index.css";
import { createRoot } from "react-dom/client";
import { windowLabel } from "./bridge/transport";
import { Root } from "./root/Root";

const label = windowLabel();
const container = document.getElementById("root");
if (container) createRoot(container).render(<Root label={label} />);

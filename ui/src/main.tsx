import "./styles/index.css";

import { render } from "preact";

import { UiRoot } from "./ui_root";

const root = document.getElementById("root");
if (root) render(<UiRoot />, root);

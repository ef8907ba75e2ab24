import "./core/bridge.js";

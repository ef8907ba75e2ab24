export function scenarioName() {
    const name = location.hash.slice(1) || "ready";
    return name.startsWith("back=") ? "back" : name;
}

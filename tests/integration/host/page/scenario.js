export function scenarioName() {
    return location.hash.slice(1) || "ready";
}

export const quote = "\"</script>\u2028 😀";
export function post() { return null; }

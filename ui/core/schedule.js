// A task every `period` ms on a fixed schedule (the first run one period after the call), whose timer is armed
// only while `awake()` holds, so pages asleep in the tray keep no timer waking them. The returned function re-arms
// the schedule where it stands (the next run keeps the same phase); call it when what `awake` reads may have
// changed.
export function every(period, task, awake = () => true, now = () => performance.now()) {
    const start = now();
    let timer = 0;
    const arm = () => {
        if (timer || !awake()) return;
        const elapsed = now() - start;
        timer = setTimeout(run, (Math.floor(elapsed / period) + 1) * period - elapsed);
    };
    const run = () => {
        timer = 0;
        try {
            task();
        } finally {
            arm();
        }
    };
    arm();
    return arm;
}

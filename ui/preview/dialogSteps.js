// Self-check steps: the community menu, the release prompt, the notification tray, the news page, appearance, the computer assessment, the service check and page growth.
import { pending } from "./common.js";

export const dialogSteps = [
    pending("Community menu position"),
    pending("Release layout"),
    pending("Unread filter leaked read notices"),
    pending("News search missed"),
    pending("Notification badge is not square"),
    pending("Gauge replay"),
    pending("Service status"),
    pending("Profile DOM growth"),
];

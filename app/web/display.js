// How names, sizes and times read on the page: sizes as the desktop writes them.
import { TEXT, format } from "./texts.js";

// Control characters and the marks that reorder text ("photo<RLO>gpj.exe" showing as
// "photoexe.jpg") are shown as a replacement character, so that a name reads as it is.
const INVISIBLE_PATTERN =
    /[\u0000-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export function displayName(name) {
    return name.replace(INVISIBLE_PATTERN, "\uFFFD");
}

function oneDecimal(value) {
    return (Math.floor(value * 10 + 0.5) / 10).toFixed(1);
}

export function formatSize(bytes) {
    if (bytes < 1024)
        return format(TEXT.bytes, { n: bytes });
    if (bytes < 1048576)
        return format(TEXT.kilobytes, { n: oneDecimal(bytes / 1024) });
    if (bytes < 1073741824)
        return format(TEXT.megabytes, { n: oneDecimal(bytes / 1048576) });
    return format(TEXT.gigabytes, { n: oneDecimal(bytes / 1073741824) });
}

export function formatDuration(seconds) {
    const whole = Math.max(1, Math.ceil(seconds));
    if (whole < 60)
        return format(TEXT.seconds, { n: whole });
    const minutes = Math.ceil(whole / 60);
    if (minutes < 60)
        return format(TEXT.minutes, { n: minutes });
    return format(TEXT.hours, { h: Math.floor(minutes / 60), m: minutes % 60 });
}

// A clock time as the phone's language writes it ("14:30", "2:30 PM").
export function formatClockTime(date) {
    return date.toLocaleTimeString([], { hour: "numeric", minute: "2-digit" });
}

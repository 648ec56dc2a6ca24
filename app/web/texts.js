// Every text the page shows, in one place, for a translation to find: the page's own words and
// the way it writes sizes and times. Values in braces are filled in by format().

export const TEXT = {
    product: "Tessaril",
    heading: "Send files to your computer",
    pairing: "Pairing with the computer…",
    connecting: "Connecting to the computer…",
    noCode: "On the computer, open Pair New Device, choose "
        + "\"No app? Send from the phone's browser\" and scan the code.",
    invalidCode: "This code has expired or was already used. On the computer, open Pair New "
        + "Device, choose \"No app? Send from the phone's browser\" and scan the new code.",
    removed: "This browser was removed on the computer. Scan the code again to send files.",
    listFull: "This computer's list of devices is full. Remove some devices on the computer, "
        + "then scan the code again.",
    unreachable: "The computer cannot be reached. Is this phone on the same Wi-Fi as the "
        + "computer, and is Tessaril running there?",
    computerError: "The computer answered with an error: {detail}",
    retry: "Retry",
    sendingTo: "Sending to {deviceName}",
    theComputer: "the computer",
    chooseFiles: "Choose files",
    textLabel: "Send Text",
    sendText: "Send",
    textSent: "Sent",
    dropHint: "Or drop files anywhere on this page.",
    dropHere: "Drop the files to send them",
    keepOpen: "Keep this page open until the files have arrived",
    files: "Files",
    cancelAll: "Cancel all",
    sendRest: "Send the rest again",
    cancel: "Cancel",
    cancelLabel: "Cancel {name}",
    sendAgain: "Send again",
    sendAgainLabel: "Send again {name}",
    progressLabel: "Sending {name}",
    waiting: "Waiting",
    sending: "Sending…",
    rate: "{speed}/s · {time} left",
    rateOnly: "{speed}/s",
    finishing: "Saving on the computer…",
    savedAs: "Saved as {name}",
    cancelled: "Cancelled",
    connectionLost: "The connection was lost",
    tooLarge: "Larger than the computer's upload limit",
    noSpace: "Not enough free space on the computer",
    cancelledOnComputer: "Cancelled on the computer",
    notSaved: "The computer could not save the file: {detail}",
    noName: "The file has no name",
    paused: "The computer has paused receiving. Try again later.",
    pausedUntil: "The computer has paused receiving until {time}. Try again then.",
    httpStatus: "The computer answered with an error (HTTP {status})",
    folder: "A folder cannot be sent: choose the files in it",
    announce: "{name}: {outcome}",
    allSent: "{count} files sent",
    oneSent: "1 file sent",
    partSent: "{count} sent",
    partFailed: "{count} failed",
    partCancelled: "{count} cancelled",
    progressSummary: "{done} of {total} sent",
    seconds: "{n} s",
    minutes: "{n} min",
    hours: "{h} h {m} min",
    bytes: "{n} B",
    kilobytes: "{n} KB",
    megabytes: "{n} MB",
    gigabytes: "{n} GB",
};

// `text` with each {key} replaced by values[key]; a key without a value stays as it is.
export function format(text, values) {
    return text.replace(/\{(\w+)\}/g, function (whole, key) {
        return Object.prototype.hasOwnProperty.call(values, key) ? String(values[key]) : whole;
    });
}

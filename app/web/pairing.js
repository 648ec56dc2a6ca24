// This browser's pairing with the computer: its device id and credential, kept in localStorage
// between visits.

// What the page keeps between visits: the credential of this browser and the id it goes with.
const STORAGE_DEVICE_ID = "tessaril.deviceId";
const STORAGE_CREDENTIAL = "tessaril.credential";

// Base64url, as the computer makes credentials; ids are printable ASCII. Anything else in the
// storage was not written by this page and is not sent in a header.
const CREDENTIAL_PATTERN = /^[A-Za-z0-9_-]{16,128}$/;
const DEVICE_ID_PATTERN = /^[\x21-\x7E]{1,128}$/;

// localStorage can be missing or refuse writes (private modes, storage turned off): the
// pairing then lasts as long as the page.
const memory = {};

function readStored(key) {
    try {
        const value = window.localStorage.getItem(key);
        if (value !== null)
            return value;
    } catch (e) {
        // Falls back to what this page holds.
    }
    return Object.prototype.hasOwnProperty.call(memory, key) ? memory[key] : null;
}

function writeStored(key, value) {
    memory[key] = value;
    try {
        window.localStorage.setItem(key, value);
    } catch (e) {
        // Kept in memory only.
    }
}

function forgetStored(key) {
    delete memory[key];
    try {
        window.localStorage.removeItem(key);
    } catch (e) {
        // Nothing was stored.
    }
}

// Whether `deviceId` and `credential` look as the computer makes them, so that they can go
// in a request's headers.
export function isValidPairing(deviceId, credential) {
    return typeof deviceId === "string" && typeof credential === "string"
        && DEVICE_ID_PATTERN.test(deviceId) && CREDENTIAL_PATTERN.test(credential);
}

// The stored pairing ({ deviceId, credential }), or null.
export function storedPairing() {
    const deviceId = readStored(STORAGE_DEVICE_ID);
    const credential = readStored(STORAGE_CREDENTIAL);
    if (!deviceId || !credential)
        return null;
    if (!isValidPairing(deviceId, credential)) {
        forgetPairing();
        return null;
    }
    return { deviceId: deviceId, credential: credential };
}

export function storePairing(deviceId, credential) {
    writeStored(STORAGE_DEVICE_ID, deviceId);
    writeStored(STORAGE_CREDENTIAL, credential);
}

export function forgetPairing() {
    forgetStored(STORAGE_CREDENTIAL);
    forgetStored(STORAGE_DEVICE_ID);
}

export function authHeaders(pairing) {
    return { Authorization: "Bearer " + pairing.credential, "X-Device-Id": pairing.deviceId };
}

// A phone that locks its screen stops the page's uploads: while files are on their way the
// page asks to keep the screen on, where the browser offers that.
export const wakeLock = {
    sentinel: null,
    pending: false,
    wanted: false,
    hold: function () {
        this.wanted = true;
        this._request();
    },
    release: function () {
        this.wanted = false;
        const sentinel = this.sentinel;
        this.sentinel = null;
        if (sentinel)
            sentinel.release().catch(function () {});
    },
    // The browser drops the lock whenever the page is hidden; it is asked for again when
    // the page shows while files are still on their way.
    visible: function () {
        if (this.wanted && !this.sentinel)
            this._request();
    },
    _request: function () {
        const self = this;
        if (self.sentinel || self.pending || !("wakeLock" in navigator)
            || document.visibilityState !== "visible")
            return;
        self.pending = true;
        navigator.wakeLock.request("screen").then(function (sentinel) {
            self.pending = false;
            if (!self.wanted || self.sentinel) {
                sentinel.release().catch(function () {});
                return;
            }
            self.sentinel = sentinel;
            sentinel.addEventListener("release", function () {
                if (self.sentinel === sentinel)
                    self.sentinel = null;
            });
        }).catch(function () {
            self.pending = false;
            // Refused (low battery, a setting): the notice still asks to keep the page open.
        });
    },
};

document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "visible")
        wakeLock.visible();
});

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>CommandLine</name>
    <message>
        <source>tessaril: no graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set</source>
        <translation>tessaril: keine grafische Sitzung: weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt</translation>
    </message>
    <message>
        <source>Receives files from your paired phones over the local network.</source>
        <translation>Empfängt Dateien von Ihren gekoppelten Smartphones über das lokale Netzwerk.</translation>
    </message>
    <message>
        <source>Show this help and exit.</source>
        <translation>Diese Hilfe anzeigen und beenden.</translation>
    </message>
    <message>
        <source>Show the version and exit.</source>
        <translation>Die Version anzeigen und beenden.</translation>
    </message>
    <message>
        <source>Start in the background without showing the window; starting the program again shows it.</source>
        <translation>Im Hintergrund starten, ohne das Fenster zu zeigen; ein erneuter Start des Programms zeigt es.</translation>
    </message>
    <message>
        <source>Unexpected argument &apos;%1&apos;.</source>
        <translation>Unerwartetes Argument „%1“.</translation>
    </message>
</context>
<context>
    <name>DeviceDialogs</name>
    <message>
        <source>Device name</source>
        <translation>Gerätename</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Rename Device</source>
        <translation>Gerät umbenennen</translation>
    </message>
    <message>
        <source>Remove Device</source>
        <translation>Gerät entfernen</translation>
    </message>
    <message>
        <source>Remove %1? This device will need to re-pair.</source>
        <translation>%1 entfernen? Das Gerät muss danach erneut gekoppelt werden.</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message numerus="yes">
        <source>%n phones have not connected for 30 days. They will need to pair again to send files.</source>
        <translation>
            <numerusform>%n Gerät hat sich seit 30 Tagen nicht verbunden. Um wieder Dateien zu senden, muss es erneut gekoppelt werden.</numerusform>
            <numerusform>%n Geräte haben sich seit 30 Tagen nicht verbunden. Um wieder Dateien zu senden, müssen sie erneut gekoppelt werden.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Remove %n Phones</source>
        <translation>
            <numerusform>%n Gerät entfernen</numerusform>
            <numerusform>%n Geräte entfernen</numerusform>
        </translation>
    </message>
    <message>
        <source>Remove Phones Not Seen for 30 Days?</source>
        <translation>Seit 30 Tagen inaktive Geräte entfernen?</translation>
    </message>
    <message>
        <source>Reset Pairing</source>
        <translation>Kopplung zurücksetzen</translation>
    </message>
    <message>
        <source>Make a new pairing code? Every paired phone is removed and will need to scan the new code to send files again.</source>
        <translation>Einen neuen Kopplungscode erstellen? Alle gekoppelten Smartphones werden entfernt und müssen den neuen Code scannen, um wieder Dateien zu senden.</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
</context>
<context>
    <name>Program</name>
    <message>
        <source>Tessaril is already running but did not answer: %1</source>
        <translation>Tessaril läuft bereits, antwortet aber nicht: %1</translation>
    </message>
    <message>
        <source>Tessaril is already running; its window was brought to the front.</source>
        <translation>Tessaril läuft bereits; sein Fenster wurde in den Vordergrund geholt.</translation>
    </message>
</context>
<context>
    <name>SaveProblem</name>
    <message>
        <source>the folder %1 does not exist</source>
        <translation>Der Ordner %1 existiert nicht</translation>
    </message>
    <message>
        <source>%1 is not a folder</source>
        <translation>%1 ist kein Ordner</translation>
    </message>
    <message>
        <source>the folder %1 cannot be written to</source>
        <translation>In den Ordner %1 kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>there is not enough free space in %1</source>
        <translation>In %1 ist nicht genug Speicherplatz frei</translation>
    </message>
    <message>
        <source>Tessaril could not save files: %1. Free some space, or choose another folder in Settings.</source>
        <translation>Tessaril konnte keine Dateien speichern: %1. Geben Sie Speicherplatz frei oder wählen Sie in den Einstellungen einen anderen Ordner.</translation>
    </message>
    <message>
        <source>Tessaril could not save files: %1. Choose another in Settings.</source>
        <translation>Tessaril konnte keine Dateien speichern: %1. Wählen Sie in den Einstellungen einen anderen Ordner.</translation>
    </message>
</context>
<context>
    <name>TimeTexts</name>
    <message>
        <source>%1/%2</source>
        <comment>month/day</comment>
        <translation>%2.%1.</translation>
    </message>
</context>
<context>
    <name>tessaril::AppCore</name>
    <message>
        <source>Tessaril keeps receiving files in the background. To show its window again, start Tessaril again from the applications menu.</source>
        <translation>Tessaril empfängt im Hintergrund weiter Dateien. Um das Fenster wieder zu zeigen, starten Sie Tessaril erneut über das Anwendungsmenü.</translation>
    </message>
</context>
<context>
    <name>tessaril::BrowserCard</name>
    <message>
        <source>This computer has no address on a local network</source>
        <translation>Dieser Computer hat keine Adresse in einem lokalen Netzwerk</translation>
    </message>
    <message>
        <source>Connect it to the same Wi-Fi or network as the phone.</source>
        <translation>Verbinden Sie ihn mit demselben WLAN oder Netzwerk wie das Smartphone.</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Scan the code with the phone&apos;s &lt;b&gt;camera&lt;/b&gt;, or open the link below in its browser.</source>
        <translation>Scannen Sie den Code mit der &lt;b&gt;Kamera&lt;/b&gt; des Smartphones oder öffnen Sie den Link unten in seinem Browser.</translation>
    </message>
    <message>
        <source>The first time, the phone warns that the connection is not private, because this computer made its own certificate: tap &lt;b&gt;&quot;Show Details&quot;&lt;/b&gt; and &lt;b&gt;&quot;visit this website&quot;&lt;/b&gt; (iPhone) or &lt;b&gt;&quot;Advanced&quot;&lt;/b&gt; and &lt;b&gt;&quot;Proceed&quot;&lt;/b&gt; (Android).</source>
        <translation>Beim ersten Mal warnt das Smartphone, die Verbindung sei nicht privat, weil dieser Computer sein Zertifikat selbst erstellt hat: Tippen Sie auf &lt;b&gt;„Details einblenden“&lt;/b&gt; und &lt;b&gt;„diese Website besuchen“&lt;/b&gt; (iPhone) oder auf &lt;b&gt;„Erweitert“&lt;/b&gt; und &lt;b&gt;„Weiter“&lt;/b&gt; (Android).</translation>
    </message>
    <message>
        <source>Pick the files to send. The browser then appears in the sidebar and can send again without a code.</source>
        <translation>Wählen Sie die Dateien aus. Danach erscheint der Browser in der Seitenleiste und kann ohne Code erneut senden.</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Link</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>Link copied</source>
        <translation>Link kopiert</translation>
    </message>
    <message>
        <source>Link code for the phone&apos;s browser</source>
        <translation>Link-Code für den Browser des Smartphones</translation>
    </message>
</context>
<context>
    <name>tessaril::CopyTextsRow</name>
    <message>
        <source>Copy received texts to the clipboard</source>
        <translation>Empfangene Texte in die Zwischenablage kopieren</translation>
    </message>
    <message>
        <source>A text sent from a phone is ready to paste without clicking Copy</source>
        <translation>Ein vom Telefon gesendeter Text kann ohne Klick auf „Kopieren“ eingefügt werden</translation>
    </message>
    <message>
        <source>Could not save: %1</source>
        <translation>Konnte nicht gespeichert werden: %1</translation>
    </message>
</context>
<context>
    <name>tessaril::DesktopLauncher</name>
    <message>
        <source>The folder %1 does not exist</source>
        <translation>Der Ordner %1 existiert nicht</translation>
    </message>
    <message>
        <source>The file is no longer there</source>
        <translation>Die Datei ist nicht mehr vorhanden</translation>
    </message>
    <message>
        <source>%1 is no longer there</source>
        <translation>%1 ist nicht mehr vorhanden</translation>
    </message>
    <message>
        <source>No file manager is set to show folders</source>
        <translation>Kein Dateimanager ist zum Anzeigen von Ordnern eingerichtet</translation>
    </message>
    <message>
        <source>No application is set to open this file</source>
        <translation>Keine Anwendung ist zum Öffnen dieser Datei eingerichtet</translation>
    </message>
    <message>
        <source>No application is set to open .%1 files</source>
        <translation>Keine Anwendung ist zum Öffnen von .%1-Dateien eingerichtet</translation>
    </message>
    <message>
        <source>Could not open %1</source>
        <translation>%1 konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Could not show %1 in its folder</source>
        <translation>%1 konnte nicht im Ordner angezeigt werden</translation>
    </message>
    <message>
        <source>Could not show the folder %1</source>
        <translation>Der Ordner %1 konnte nicht angezeigt werden</translation>
    </message>
    <message>
        <source>No web browser is set to open links</source>
        <translation>Kein Webbrowser ist zum Öffnen von Links eingerichtet</translation>
    </message>
    <message>
        <source>Could not open the link</source>
        <translation>Der Link konnte nicht geöffnet werden</translation>
    </message>
</context>
<context>
    <name>tessaril::DesktopLogView</name>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Kopiert</translation>
    </message>
    <message>
        <source>Show File</source>
        <translation>Datei zeigen</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>Nothing logged yet</source>
        <translation>Noch nichts protokolliert</translation>
    </message>
    <message>
        <source>Jump to latest</source>
        <translation>Zum neuesten Eintrag</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Alles auswählen</translation>
    </message>
    <message>
        <source>Also written to %1</source>
        <translation>Auch gespeichert in %1</translation>
    </message>
    <message>
        <source>Log is kept in memory only.</source>
        <translation>Das Protokoll wird nur im Arbeitsspeicher gehalten.</translation>
    </message>
    <message>
        <source>Log entries</source>
        <translation>Protokolleinträge</translation>
    </message>
</context>
<context>
    <name>tessaril::DesktopSettingsScreen</name>
    <message>
        <source>Save Settings</source>
        <translation>Einstellungen speichern</translation>
    </message>
    <message>
        <source>Saved</source>
        <translation>Gespeichert</translation>
    </message>
    <message>
        <source>How this Mac appears on your iPhone. Applies to newly paired devices.</source>
        <translation>So erscheint dieser Mac auf Ihrem iPhone. Gilt für neu gekoppelte Geräte.</translation>
    </message>
    <message>
        <source>How this computer appears on your phone. Applies to newly paired devices.</source>
        <translation>So erscheint dieser Computer auf Ihrem Smartphone. Gilt für neu gekoppelte Geräte.</translation>
    </message>
    <message>
        <source>Enter a port from 1 to 65535</source>
        <translation>Geben Sie einen Port von 1 bis 65535 ein</translation>
    </message>
    <message>
        <source>Enter a size of 0 MB or more</source>
        <translation>Geben Sie eine Größe ab 0 MB ein</translation>
    </message>
    <message>
        <source>This size is too large</source>
        <translation>Dieser Wert ist zu groß</translation>
    </message>
    <message>
        <source>This folder does not exist</source>
        <translation>Dieser Ordner existiert nicht</translation>
    </message>
    <message>
        <source>This is a file, not a folder</source>
        <translation>Das ist eine Datei, kein Ordner</translation>
    </message>
    <message>
        <source>This folder cannot be written to</source>
        <translation>In diesen Ordner kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>This could not be saved; the log says why</source>
        <translation>Das konnte nicht gespeichert werden; das Protokoll nennt den Grund</translation>
    </message>
    <message>
        <source>Leave empty for %1</source>
        <translation>Leer lassen für %1</translation>
    </message>
    <message>
        <source>The firewall profiles open ports %1–%2 only. To let phones reach port %3 through ufw:
sudo ufw allow %3/tcp</source>
        <translation>Die Firewall-Profile öffnen nur die Ports %1–%2. Damit Smartphones den Port %3 durch ufw erreichen:
sudo ufw allow %3/tcp</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>Auswählen …</translation>
    </message>
    <message>
        <source>Reset Pairing</source>
        <translation>Kopplung zurücksetzen</translation>
    </message>
    <message>
        <source>Launch at Login</source>
        <translation>Beim Anmelden starten</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Device Display Name</source>
        <translation>Angezeigter Gerätename</translation>
    </message>
    <message>
        <source>Download Folder</source>
        <translation>Download-Ordner</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Max File Size (MB)</source>
        <translation>Max. Dateigröße (MB)</translation>
    </message>
    <message>
        <source>Automatically start Tessaril when you log in</source>
        <translation>Tessaril automatisch starten, wenn Sie sich anmelden</translation>
    </message>
    <message>
        <source>Unused Phones</source>
        <translation>Unbenutzte Geräte</translation>
    </message>
    <message>
        <source>Every paired phone will need to scan the new code</source>
        <translation>Alle gekoppelten Smartphones müssen den neuen Code scannen</translation>
    </message>
    <message>
        <source>Choose Download Folder</source>
        <translation>Download-Ordner auswählen</translation>
    </message>
    <message>
        <source>Could not reset pairing: %1</source>
        <translation>Die Kopplung konnte nicht zurückgesetzt werden: %1</translation>
    </message>
</context>
<context>
    <name>tessaril::DesktopShellLayout</name>
    <message>
        <source>Server failed to start — no available ports found. Change the port in Settings or close other applications using ports %1-%2.</source>
        <translation>Der Server konnte nicht starten – kein freier Port gefunden. Ändern Sie den Port in den Einstellungen oder schließen Sie andere Anwendungen, die die Ports %1–%2 belegen.</translation>
    </message>
    <message>
        <source>Tessaril cannot use its settings file, so it is not receiving files: %1. Fix the file, then start Tessaril again.</source>
        <translation>Tessaril kann seine Einstellungsdatei nicht verwenden und empfängt daher keine Dateien: %1. Beheben Sie den Fehler in der Datei und starten Sie Tessaril dann erneut.</translation>
    </message>
    <message>
        <source>Unlock your keyring to receive files</source>
        <translation>Entsperren Sie Ihren Schlüsselbund, um Dateien zu empfangen</translation>
    </message>
    <message>
        <source>This desktop&apos;s access token is missing from the keyring, so no phone can connect. Make a new one, then pair your phones again.</source>
        <translation>Das Zugriffstoken dieses Computers fehlt im Schlüsselbund, daher kann sich kein Smartphone verbinden. Erstellen Sie ein neues und koppeln Sie Ihre Smartphones dann erneut.</translation>
    </message>
    <message>
        <source>Tessaril cannot read its access token, so it is not receiving files: %1. It keeps trying.</source>
        <translation>Tessaril kann sein Zugriffstoken nicht lesen und empfängt daher keine Dateien: %1. Tessaril versucht es weiter.</translation>
    </message>
    <message>
        <source>Your settings file could not be read, so Tessaril started afresh and phones must pair again. The damaged file was kept as %1</source>
        <translation>Ihre Einstellungsdatei konnte nicht gelesen werden, daher hat Tessaril von vorn begonnen und die Smartphones müssen erneut gekoppelt werden. Die beschädigte Datei wurde als %1 aufbewahrt</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>Einstellungen öffnen</translation>
    </message>
    <message>
        <source>Unlock Keyring</source>
        <translation>Schlüsselbund entsperren</translation>
    </message>
    <message>
        <source>Make New Token</source>
        <translation>Neues Token erstellen</translation>
    </message>
    <message>
        <source>v%1</source>
        <translation>v%1</translation>
    </message>
    <message>
        <source>Select a device from the sidebar</source>
        <translation>Wählen Sie in der Seitenleiste ein Gerät aus</translation>
    </message>
</context>
<context>
    <name>tessaril::DesktopSidebar</name>
    <message>
        <source>No devices paired yet</source>
        <translation>Noch keine Geräte gekoppelt</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Geräte</translation>
    </message>
    <message>
        <source>Pair New Device</source>
        <translation>Neues Gerät koppeln</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>PAIRED DEVICES</source>
        <translation>GEKOPPELTE GERÄTE</translation>
    </message>
</context>
<context>
    <name>tessaril::DeviceDetailView</name>
    <message>
        <source>Recent Transfers</source>
        <translation>Letzte Übertragungen</translation>
    </message>
    <message>
        <source>All Files</source>
        <translation>Alle Dateien</translation>
    </message>
    <message>
        <source>RECEIVED TODAY</source>
        <translation>HEUTE EMPFANGEN</translation>
    </message>
    <message>
        <source>TOTAL TRANSFERS</source>
        <translation>ÜBERTRAGUNGEN</translation>
    </message>
    <message>
        <source>DATA RECEIVED</source>
        <translation>DATEN EMPFANGEN</translation>
    </message>
    <message>
        <source>Copy device ID</source>
        <translation>Geräte-ID kopieren</translation>
    </message>
    <message>
        <source>Re-pair this device (keeps its history)</source>
        <translation>Dieses Gerät erneut koppeln (der Verlauf bleibt erhalten)</translation>
    </message>
    <message>
        <source>Remove device</source>
        <translation>Gerät entfernen</translation>
    </message>
    <message>
        <source>RECENT</source>
        <translation>NEUESTE</translation>
    </message>
    <message>
        <source>No transfers yet</source>
        <translation>Noch keine Übertragungen</translation>
    </message>
    <message>
        <source>Open the download folder</source>
        <translation>Download-Ordner öffnen</translation>
    </message>
    <message>
        <source>Listening on port %1 · Local network only</source>
        <translation>Empfangsbereit auf Port %1 · Nur lokales Netzwerk</translation>
    </message>
    <message>
        <source>Server not running · Local network only</source>
        <translation>Server läuft nicht · Nur lokales Netzwerk</translation>
    </message>
    <message numerus="yes">
        <source>%n transfers</source>
        <translation>
            <numerusform>%n Übertragung</numerusform>
            <numerusform>%n Übertragungen</numerusform>
        </translation>
    </message>
    <message>
        <source>Online now</source>
        <translation>Jetzt online</translation>
    </message>
    <message>
        <source>Never connected</source>
        <translation>Nie verbunden</translation>
    </message>
    <message>
        <source>Last seen today at %1</source>
        <translation>Zuletzt gesehen heute um %1</translation>
    </message>
    <message>
        <source>Last seen %1 at %2</source>
        <translation>Zuletzt gesehen am %1 um %2</translation>
    </message>
    <message>
        <source>Device ID copied</source>
        <translation>Geräte-ID kopiert</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Im Ordner anzeigen</translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation>Pfad kopieren</translation>
    </message>
    <message>
        <source>Remove from List</source>
        <translation>Aus der Liste entfernen</translation>
    </message>
    <message>
        <source>Path copied</source>
        <translation>Pfad kopiert</translation>
    </message>
    <message>
        <source>Received files</source>
        <translation>Empfangene Dateien</translation>
    </message>
    <message>
        <source>Server running</source>
        <translation>Server läuft</translation>
    </message>
    <message>
        <source>Server not running</source>
        <translation>Server läuft nicht</translation>
    </message>
    <message>
        <source>Sort by:</source>
        <translation>Sortieren nach:</translation>
    </message>
    <message>
        <source>Arrival</source>
        <translation>Eingang</translation>
    </message>
    <message>
        <source>File Date</source>
        <translation>Dateidatum</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Text copied</source>
        <translation>Text kopiert</translation>
    </message>
</context>
<context>
    <name>tessaril::DeviceList</name>
    <message>
        <source>More</source>
        <translation>Mehr</translation>
    </message>
    <message>
        <source>Paired devices</source>
        <translation>Gekoppelte Geräte</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>More options for %1</source>
        <translation>Weitere Optionen für %1</translation>
    </message>
</context>
<context>
    <name>tessaril::DeviceListModel</name>
    <message numerus="yes">
        <source>Receiving %n files…</source>
        <translation>
            <numerusform>Empfängt %n Datei …</numerusform>
            <numerusform>Empfängt %n Dateien …</numerusform>
        </translation>
    </message>
    <message>
        <source>Online now</source>
        <translation>Jetzt online</translation>
    </message>
    <message>
        <source>Never connected</source>
        <translation>Nie verbunden</translation>
    </message>
</context>
<context>
    <name>tessaril::FileListItem</name>
    <message>
        <source>Received</source>
        <translation>Empfangen</translation>
    </message>
    <message>
        <source>Today · %1</source>
        <translation>Heute · %1</translation>
    </message>
    <message>
        <source>Yesterday · %1</source>
        <translation>Gestern · %1</translation>
    </message>
    <message>
        <source>Missing</source>
        <translation>Fehlt</translation>
    </message>
</context>
<context>
    <name>tessaril::IncomingTransferList</name>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>%1 s left</source>
        <translation>noch %1 s</translation>
    </message>
    <message>
        <source>%1 min left</source>
        <translation>noch %1 min</translation>
    </message>
    <message>
        <source>%1 h %2 min left</source>
        <translation>noch %1 h %2 min</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/s</translation>
    </message>
</context>
<context>
    <name>tessaril::IncomingTransfers</name>
    <message>
        <source>Cancelled on this computer</source>
        <translation>Auf diesem Computer abgebrochen</translation>
    </message>
    <message>
        <source>The connection was lost</source>
        <translation>Die Verbindung wurde unterbrochen</translation>
    </message>
</context>
<context>
    <name>tessaril::LogStatusStrip</name>
    <message>
        <source>Server on port %1</source>
        <translation>Server auf Port %1</translation>
    </message>
    <message>
        <source>Server not running</source>
        <translation>Server läuft nicht</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message numerus="yes">
        <source>IPs</source>
        <translation>
            <numerusform>IP-Adresse</numerusform>
            <numerusform>IP-Adressen</numerusform>
        </translation>
    </message>
    <message>
        <source>none</source>
        <translation>keine</translation>
    </message>
    <message>
        <source>Server running</source>
        <translation>Server läuft</translation>
    </message>
</context>
<context>
    <name>tessaril::NotificationService</name>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Im Ordner anzeigen</translation>
    </message>
    <message>
        <source>Received: %1</source>
        <translation>Empfangen: %1</translation>
    </message>
    <message>
        <source>Re-paired with %1</source>
        <translation>Erneut gekoppelt mit %1</translation>
    </message>
    <message>
        <source>Paired with %1</source>
        <translation>Gekoppelt mit %1</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Open Link</source>
        <translation>Link öffnen</translation>
    </message>
    <message>
        <source>Text from %1: %2</source>
        <translation>Text von %1: %2</translation>
    </message>
</context>
<context>
    <name>tessaril::PairNewDeviceView</name>
    <message>
        <source>Ready to pair · Local network only</source>
        <translation>Bereit zum Koppeln · Nur lokales Netzwerk</translation>
    </message>
    <message>
        <source>Server not running</source>
        <translation>Server läuft nicht</translation>
    </message>
    <message>
        <source>Scan the QR code with Tessaril on your phone to connect instantly</source>
        <translation>Scannen Sie den QR-Code mit Tessaril auf Ihrem Smartphone, um sich sofort zu verbinden</translation>
    </message>
    <message>
        <source>Scan the QR code with the phone&apos;s camera to send files from its browser</source>
        <translation>Scannen Sie den QR-Code mit der Kamera des Smartphones, um Dateien aus dem Browser zu senden</translation>
    </message>
    <message>
        <source>No app? Send from the phone&apos;s browser</source>
        <translation>Keine App? Aus dem Smartphone-Browser senden</translation>
    </message>
    <message>
        <source>Use the Tessaril app instead</source>
        <translation>Stattdessen die Tessaril-App verwenden</translation>
    </message>
    <message>
        <source>The list of paired devices is full (%1). Remove phones you no longer use to pair a new one.</source>
        <translation>Die Liste der gekoppelten Geräte ist voll (%1). Entfernen Sie Smartphones, die Sie nicht mehr verwenden, um ein neues zu koppeln.</translation>
    </message>
    <message>
        <source>Waiting for device to scan...</source>
        <translation>Warten auf den Scan …</translation>
    </message>
    <message>
        <source>Pair a &lt;span style=&quot;color: %1&quot;&gt;New Device&lt;/span&gt;</source>
        <translation>&lt;span style=&quot;color: %1&quot;&gt;Neues Gerät&lt;/span&gt; koppeln</translation>
    </message>
    <message>
        <source>Install &lt;b&gt;Tessaril&lt;/b&gt; on your phone from the App Store or Play Store.</source>
        <translation>Installieren Sie &lt;b&gt;Tessaril&lt;/b&gt; aus dem App Store oder Play Store auf Ihrem Smartphone.</translation>
    </message>
    <message>
        <source>Open the app and tap &lt;b&gt;&quot;Scan QR Code&quot;&lt;/b&gt; to begin pairing.</source>
        <translation>Öffnen Sie die App und tippen Sie auf &lt;b&gt;„QR-Code scannen“&lt;/b&gt;, um das Koppeln zu beginnen.</translation>
    </message>
    <message>
        <source>Point your camera at the QR code. Pairing completes in seconds.</source>
        <translation>Richten Sie die Kamera auf den QR-Code. Das Koppeln dauert nur Sekunden.</translation>
    </message>
    <message>
        <source>Your device appears in the sidebar with its &lt;b&gt;real name&lt;/b&gt; automatically.</source>
        <translation>Ihr Gerät erscheint automatisch mit seinem &lt;b&gt;echten Namen&lt;/b&gt; in der Seitenleiste.</translation>
    </message>
    <message>
        <source>Listening · Port %1</source>
        <translation>Empfangsbereit · Port %1</translation>
    </message>
    <message>
        <source>Pairing code for the phone app</source>
        <translation>Kopplungscode für die Smartphone-App</translation>
    </message>
    <message>
        <source>Server running</source>
        <translation>Server läuft</translation>
    </message>
</context>
<context>
    <name>tessaril::QrCard</name>
    <message>
        <source>Phones can&apos;t connect right now</source>
        <translation>Derzeit keine Verbindung möglich</translation>
    </message>
    <message>
        <source>Tessaril&apos;s receiving server is not running, so no phone can connect. The message at the top of the window says why.</source>
        <translation>Der Empfangsserver von Tessaril läuft nicht, daher kann sich kein Smartphone verbinden. Die Meldung oben im Fenster nennt den Grund.</translation>
    </message>
</context>
<context>
    <name>tessaril::ReceiptAnnouncer</name>
    <message>
        <source>Received %1 from %2</source>
        <translation>%1 von %2 empfangen</translation>
    </message>
    <message>
        <source>%1 from %2 was not received: %3</source>
        <translation>%1 von %2 wurde nicht empfangen: %3</translation>
    </message>
</context>
<context>
    <name>tessaril::ReceivingPause</name>
    <message>
        <source>Receiving paused until %1</source>
        <translation>Empfang pausiert bis %1</translation>
    </message>
    <message>
        <source>Receiving paused</source>
        <translation>Empfang pausiert</translation>
    </message>
</context>
<context>
    <name>tessaril::ReceivingPausedStrip</name>
    <message>
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
</context>
<context>
    <name>tessaril::RemoveOldPhonesButton</name>
    <message>
        <source>No phones have gone 30 days without connecting.</source>
        <translation>Alle Geräte waren in den letzten 30 Tagen verbunden.</translation>
    </message>
    <message numerus="yes">
        <source>%n phones have not connected for 30 days.</source>
        <translation>
            <numerusform>%n Gerät hat sich seit 30 Tagen nicht verbunden.</numerusform>
            <numerusform>%n Geräte haben sich seit 30 Tagen nicht verbunden.</numerusform>
        </translation>
    </message>
    <message>
        <source>Remove Phones Not Seen for 30 Days</source>
        <translation>Inaktive Geräte entfernen</translation>
    </message>
</context>
<context>
    <name>tessaril::ServerService</name>
    <message>
        <source>Could not be saved: %1</source>
        <translation>Konnte nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Sent as a web form, which cannot be saved as a file</source>
        <translation>Als Webformular gesendet, das sich nicht als Datei speichern lässt</translation>
    </message>
    <message>
        <source>The file name could not be read</source>
        <translation>Der Dateiname konnte nicht gelesen werden</translation>
    </message>
    <message>
        <source>The phone sent no file name</source>
        <translation>Das Smartphone hat keinen Dateinamen gesendet</translation>
    </message>
    <message>
        <source>(no name)</source>
        <translation>(ohne Namen)</translation>
    </message>
    <message>
        <source>Larger than the %1 MB limit</source>
        <translation>Größer als das Limit von %1 MB</translation>
    </message>
</context>
<context>
    <name>tessaril::SingleInstance</name>
    <message>
        <source>Tessaril is already running, and without a session bus it cannot be asked to show its window. Use the running one, or quit it first.</source>
        <translation>Tessaril läuft bereits, und ohne Sitzungsbus kann es nicht aufgefordert werden, sein Fenster zu zeigen. Verwenden Sie das laufende Tessaril oder beenden Sie es zuerst.</translation>
    </message>
    <message>
        <source>Tessaril is already running (process %1), and without a session bus it cannot be asked to show its window. Use the running one, or quit it first.</source>
        <translation>Tessaril läuft bereits (Prozess %1), und ohne Sitzungsbus kann es nicht aufgefordert werden, sein Fenster zu zeigen. Verwenden Sie das laufende Tessaril oder beenden Sie es zuerst.</translation>
    </message>
</context>
<context>
    <name>tessaril::SortFolderChoice</name>
    <message>
        <source>Don&apos;t sort</source>
        <translation>Nicht sortieren</translation>
    </message>
    <message>
        <source>By phone</source>
        <translation>Nach Gerät</translation>
    </message>
    <message>
        <source>By phone and month</source>
        <translation>Nach Gerät und Monat</translation>
    </message>
    <message>
        <source>Sort into folders</source>
        <translation>In Ordner sortieren</translation>
    </message>
</context>
<context>
    <name>tessaril::StatCard</name>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>tessaril::TrayApp</name>
    <message>
        <source>Show Tessaril</source>
        <translation>Tessaril anzeigen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message numerus="yes">
        <source>Tessaril — receiving %n files (%1%)</source>
        <translation>
            <numerusform>Tessaril – empfängt %n Datei (%1 %)</numerusform>
            <numerusform>Tessaril – empfängt %n Dateien (%1 %)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Tessaril — receiving %n files</source>
        <translation>
            <numerusform>Tessaril – empfängt %n Datei</numerusform>
            <numerusform>Tessaril – empfängt %n Dateien</numerusform>
        </translation>
    </message>
    <message>
        <source>Pause Receiving</source>
        <translation>Empfang pausieren</translation>
    </message>
    <message>
        <source>30 Minutes</source>
        <translation>30 Minuten</translation>
    </message>
    <message>
        <source>1 Hour</source>
        <translation>1 Stunde</translation>
    </message>
    <message>
        <source>Until I Resume</source>
        <translation>Bis ich fortsetze</translation>
    </message>
    <message>
        <source>Resume Receiving</source>
        <translation>Empfang fortsetzen</translation>
    </message>
</context>
<context>
    <name>tessaril::detail::IncomingTransferRow</name>
    <message>
        <source>Cancel %1</source>
        <translation>%1 abbrechen</translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>DeviceDialogs</name>
    <message numerus="yes">
        <source>%n phones have not connected for 30 days. They will need to pair again to send files.</source>
        <translation>
            <numerusform>%n phone has not connected for 30 days. It will need to pair again to send files.</numerusform>
            <numerusform>%n phones have not connected for 30 days. They will need to pair again to send files.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Remove %n Phones</source>
        <translation>
            <numerusform>Remove %n Phone</numerusform>
            <numerusform>Remove %n Phones</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tessaril::DeviceDetailView</name>
    <message numerus="yes">
        <source>%n transfers</source>
        <translation>
            <numerusform>%n transfers</numerusform>
            <numerusform>%n transfers</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tessaril::DeviceListModel</name>
    <message numerus="yes">
        <source>Receiving %n files…</source>
        <translation>
            <numerusform>Receiving %n file…</numerusform>
            <numerusform>Receiving %n files…</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tessaril::LogStatusStrip</name>
    <message numerus="yes">
        <source>IPs</source>
        <translation>
            <numerusform>IP</numerusform>
            <numerusform>IPs</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tessaril::RemoveOldPhonesButton</name>
    <message numerus="yes">
        <source>%n phones have not connected for 30 days.</source>
        <translation>
            <numerusform>%n phone has not connected for 30 days.</numerusform>
            <numerusform>%n phones have not connected for 30 days.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tessaril::TrayApp</name>
    <message numerus="yes">
        <source>Tessaril — receiving %n files (%1%)</source>
        <translation>
            <numerusform>Tessaril — receiving %n file (%1%)</numerusform>
            <numerusform>Tessaril — receiving %n files (%1%)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Tessaril — receiving %n files</source>
        <translation>
            <numerusform>Tessaril — receiving %n file</numerusform>
            <numerusform>Tessaril — receiving %n files</numerusform>
        </translation>
    </message>
</context>
</TS>

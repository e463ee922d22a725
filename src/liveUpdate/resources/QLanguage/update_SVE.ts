<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sv_SE" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>Uppdatera Quarlo-programvara</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>Nya versioner av Quarlo-produkter har hittats.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Försök igen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>Vad är nytt?</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>Nyheter</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>Rekommenderade produkter</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>Starta om Quarlo</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Uppdatera nu</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>Uppdatering av %1</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>Nya produktversioner har hittats.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Stäng</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>Filfel: </translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>Söker efter nya versioner, vänta......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>Det gick inte att söka efter nya versioner. Kontrollera nätverksanslutningen och försök igen.</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>Vill du uppdatera nu?</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>Den installerade produkten (%1) är uppdaterad.</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>Den installerade produkten är uppdaterad.</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>Visa mer historik...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>Följande produkter uppdateras, vänta......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>Uppdaterar %1, vänta...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>Installerar %1, vänta...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>Uppdateringen är klar.</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Avbryter...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>Annons</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>Produkter</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Okänd</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Namn</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Aktuell version</translation>
    </message>
    <message>
        <source>New Version</source>
        <translation>Ny version</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Storlek</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Uppdatera</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Väntar</translation>
    </message>
    <message>
        <source>Downloading %1%...</source>
        <translation>Laddar ned %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Installerar...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Misslyckades</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>Installerad</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>Uppdaterad</translation>
    </message>
</context>
</TS>

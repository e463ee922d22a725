<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>Aggiorna il software Quarlo</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>Sono state rilevate nuove versioni dei prodotti Quarlo.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Riprova</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>Cosa c'è di nuovo?</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>Novità</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>Prodotti consigliati</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>Riavvia Quarlo</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Aggiorna ora</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>Programma di aggiornamento %1</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>Sono state rilevate nuove versioni dei prodotti.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Chiudi</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>Errore del file: </translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>Ricerca di nuove versioni in corso, attendere......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>Impossibile verificare la presenza di nuove versioni. Controlla la connessione di rete e riprova.</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>Vuoi aggiornare ora?</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>Il prodotto installato (%1) è aggiornato.</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>Il prodotto installato è aggiornato.</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>Visualizza altra cronologia...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>Aggiornamento dei seguenti prodotti in corso, attendere......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>Aggiornamento di %1 in corso, attendere...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>Installazione di %1 in corso, attendere...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>Aggiornamento completato.</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Annullamento in corso...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>Pubblicità</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>Prodotti</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Sconosciuto</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nome</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Versione attuale</translation>
    </message>
    <message>
        <source>New Version</source>
        <translation>Nuova versione</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Versione</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Dimensione</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Stato</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aggiorna</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>In attesa</translation>
    </message>
    <message>
        <source>Downloading %1%...</source>
        <translation>Download %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Installazione...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Non riuscito</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>Installato</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>Aggiornato</translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl_PL" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>Aktualizacja oprogramowania Quarlo</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>Wykryto nowe wersje produktów Quarlo.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Ponów</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>Co nowego?</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>Co nowego</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>Polecane produkty</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>Uruchom ponownie Quarlo</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Aktualizuj teraz</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>Program aktualizujący %1</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>Wykryto nowe wersje produktów.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zamknij</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>Błąd pliku: </translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>Sprawdzanie dostępności nowych wersji, proszę czekać......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>Nie udało się sprawdzić dostępności nowych wersji. Sprawdź połączenie sieciowe i spróbuj ponownie.</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>Czy chcesz teraz przeprowadzić aktualizację?</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>Zainstalowany produkt (%1) jest aktualny.</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>Zainstalowany produkt jest aktualny.</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>Pokaż więcej historii...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>Trwa aktualizacja następujących produktów, proszę czekać......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>Trwa aktualizacja %1, proszę czekać...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>Trwa instalacja %1, proszę czekać...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>Aktualizacja zakończona.</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Trwa anulowanie...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>Reklama</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>Produkty</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Nieznane</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nazwa</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Bieżąca wersja</translation>
    </message>
    <message>
        <source>New Version</source>
        <translation>Nowa wersja</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Wersja</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Rozmiar</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Stan</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Oczekiwanie</translation>
    </message>
    <message>
        <source>Downloading %1%...</source>
        <translation>Pobieranie %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Instalowanie...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Niepowodzenie</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>Zainstalowano</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>Aktualny</translation>
    </message>
</context>
</TS>

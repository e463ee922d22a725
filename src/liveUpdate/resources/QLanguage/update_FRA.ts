<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>Mettre à jour les logiciels Quarlo</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>De nouvelles versions de produits Quarlo ont été détectées.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Réessayer</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>Quoi de neuf ?</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>Nouveautés</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>Produits recommandés</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>Redémarrer Quarlo</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Mettre à jour maintenant</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>Programme de mise à jour %1</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>De nouvelles versions de produits ont été détectées.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>Erreur de fichier : </translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>Recherche de nouvelles versions, veuillez patienter......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>Échec de la recherche de nouvelles versions. Vérifiez votre connexion réseau et réessayez.</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>Voulez-vous effectuer la mise à jour maintenant ?</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>Le produit installé (%1) est à jour.</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>Le produit installé est à jour.</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>Voir plus d'historique...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>Mise à jour des produits suivants, veuillez patienter......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>Mise à jour de %1, veuillez patienter...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>Installation de %1, veuillez patienter...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>Mise à jour terminée.</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Annulation en cours...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>Publicité</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>Produits</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Inconnu</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Version actuelle</translation>
    </message>
    <message>
        <source>New Version</source>
        <translation>Nouvelle version</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Taille</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>État</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Mettre à jour</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>En attente</translation>
    </message>
    <message>
        <source>Downloading %1%...</source>
        <translation>Téléchargement %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Installation...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Échec</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>Installé</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>À jour</translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>Actualizar software de Quarlo</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>Se han detectado nuevas versiones de productos de Quarlo.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Reintentar</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>¿Qué hay de nuevo?</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>Novedades</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>Productos recomendados</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>Reiniciar Quarlo</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Actualizar ahora</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>Actualizador de %1</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>Se han detectado nuevas versiones de productos.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>Error de archivo: </translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>Buscando nuevas versiones, espere......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>No se pudo comprobar si hay nuevas versiones. Compruebe su conexión de red e inténtelo de nuevo.</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>¿Desea actualizar ahora?</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>El producto instalado (%1) está actualizado.</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>El producto instalado está actualizado.</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>Ver más historial...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>Actualizando los siguientes productos, espere......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>Actualizando %1, espere...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>Instalando %1, espere...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>Proceso de actualización finalizado.</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Cancelando...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>Anuncio</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>Productos</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Desconocido</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Versión actual</translation>
    </message>
    <message>
        <source>New Version</source>
        <translation>Nueva versión</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Versión</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Tamaño</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Estado</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Actualizar</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>En espera</translation>
    </message>
    <message>
        <source>Downloading %1%...</source>
        <translation>Descargando %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Instalando...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>Instalado</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>Actualizado</translation>
    </message>
</context>
</TS>

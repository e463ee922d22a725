<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>Обновление программ Quarlo</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>Обнаружены новые версии продуктов Quarlo.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>Что нового?</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>Что нового</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>Рекомендуемые продукты</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>Перезапустить Quarlo</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Обновить сейчас</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>Программа обновления %1</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>Обнаружены новые версии продуктов.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>Ошибка файла: </translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>Поиск новых версий, пожалуйста, подождите......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>Не удалось проверить наличие новых версий. Проверьте подключение к сети и повторите попытку.</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>Обновить сейчас?</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>Установленный продукт (%1) не требует обновления.</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>Установленный продукт не требует обновления.</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>Показать полную историю...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>Обновление следующих продуктов, пожалуйста, подождите......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>Обновление %1, пожалуйста, подождите...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>Установка %1, пожалуйста, подождите...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>Обновление завершено.</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Отмена...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>Реклама</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>Продукты</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Неизвестно</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Название</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Текущая версия</translation>
    </message>
    <message>
        <source>New Version</source>
        <translation>Новая версия</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Версия</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Размер</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Состояние</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Обновить</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Ожидание</translation>
    </message>
    <message>
        <source>Downloading %1%...</source>
        <translation>Загрузка %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Установка...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>Установлено</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>Актуально</translation>
    </message>
</context>
</TS>

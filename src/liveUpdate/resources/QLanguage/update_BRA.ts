<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>Atualizar software Quarlo</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>Novas versões de produtos Quarlo detectadas.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Tentar novamente</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>O que há de novo?</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>Novidades</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>Produtos recomendados</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>Reiniciar Quarlo</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Atualizar agora</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>Atualizador %1</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>Novas versões de produtos detectadas.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fechar</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>Erro de arquivo: </translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>Verificando novas versões, aguarde......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>Falha ao verificar novas versões. Verifique sua conexão de rede e tente novamente.</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>Deseja atualizar agora?</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>O produto instalado (%1) está atualizado.</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>O produto instalado está atualizado.</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>Ver mais histórico...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>Atualizando os seguintes produtos, aguarde......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>Atualizando %1, aguarde...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>Instalando %1, aguarde...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>Processo de atualização concluído.</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Cancelando...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>Anúncio</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>Produtos</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Desconhecido</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nome</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Versão atual</translation>
    </message>
    <message>
        <source>New Version</source>
        <translation>Nova versão</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Versão</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Tamanho</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Atualizar</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Aguardando</translation>
    </message>
    <message>
        <source>Downloading %1%...</source>
        <translation>Baixando %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Instalando...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Falhou</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>Instalado</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>Atualizado</translation>
    </message>
</context>
</TS>

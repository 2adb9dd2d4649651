<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>BugReportDialog</name>
    <message>
        <source>Our tech support has received your message, we&apos;ll get in touch with you to assist you with your issues.
Thank you for your collaboration.</source>
        <translation>Our customer support has received your message, we&apos;ll get in touch with you to assist you with your issues.
Thank you for your collaboration.</translation>
    </message>
</context>
<context>
    <name>FilamentLoadWidget</name>
    <message>
        <source>Grab the filament and load it into the&#x20;
 extruder lightly until you feel a tug; then press the front panel button when you see the filament coming out of the nozzle.</source>
        <translation>Grab the filament and load it into the extruder lightly until you feel a tug; then press the front panel button when you see the filament coming out of the nozzle.</translation>
    </message>
    <message>
        <source>scrape off excess filament from the&#x20;
 nozzle using the scapring tool thing</source>
        <translation>Remove any excess filament from the nozzle with the wire brush.</translation>
    </message>
</context>
<context>
    <name>FirmwareUpdateDialog</name>
    <message>
        <source>Click Next to install the printer firmware</source>
        <translation>Click Next to install the Vantix firmware.</translation>
    </message>
    <message>
        <source>It seems your printer is not attached to your computer.
Please verify that both the USB and the power cable are connected.

After the device is attached or is put in firmware upgrade mode, it may take some time for the computer to detect it.</source>
        <translation>It seems your printer is not attached to your computer.
Please verify that both the USB and the power cable are connected.

After the device is attached or is put in firmware upgrade mode, it may take a moment for the computer to detect it.</translation>
    </message>
    <message>
        <source>Please wait while the printer is set up for firmware installation</source>
        <translation>Please wait while the printer is set up for firmware installation.</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Please try again.</translation>
    </message>
    <message>
        <source>Uploading the firmware...</source>
        <translation>Uploading the firmware</translation>
    </message>
</context>
<context>
    <name>ForgotPasswordDialog</name>
    <message>
        <source>Insert your e-mail address and your receive a link to reset your password</source>
        <translation>Enter your email address and we&apos;ll send a link to reset your password.</translation>
    </message>
    <message>
        <source>Something went wrong. Please try again or ask for assistance</source>
        <translation>Something went wrong. Please try again or contact us for assistance.</translation>
    </message>
    <message>
        <source>You&apos;ll receive an e-mail which will guide you through resetting your password.</source>
        <translation>You&apos;ll receive an e-mail with a link to reset your password.</translation>
    </message>
    <message>
        <source>e-mail</source>
        <translation>Email</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;Join Network...</source>
        <translation>&amp;Join Network</translation>
    </message>
    <message>
        <source>ADVANCED MODE</source>
        <translation>Advanced Mode</translation>
    </message>
    <message>
        <source>CHECK FOR UPDATES</source>
        <translation>Check for Updates</translation>
    </message>
    <message>
        <source>Cannot reach the Halcyra store, please check your internet connection.</source>
        <translation>Cannot reach the Halcyra store. Please check your internet connection.</translation>
    </message>
    <message>
        <source>Firmware version %1 is available.
Do you want to update?</source>
        <translation>Firmware version %1 is available.
Do you want to update now?</translation>
    </message>
    <message>
        <source>LOAD FILAMENT</source>
        <translation>Load Filament</translation>
    </message>
    <message>
        <source>Load and Unload Printer Filament</source>
        <translation>Load or unload filament</translation>
    </message>
    <message>
        <source>Vantix WiFi status:</source>
        <translation>WiFi Status</translation>
    </message>
    <message>
        <source>Vantix printer tool</source>
        <translation>Vantix Printer Tool</translation>
    </message>
    <message>
        <source>PRINT FILE</source>
        <translation>Print File</translation>
    </message>
    <message>
        <source>Please select the file to print</source>
        <translation>Please select a file to print</translation>
    </message>
    <message>
        <source>Printer:</source>
        <translation>Printer: </translation>
    </message>
    <message>
        <source>RETRACT FILAMENT</source>
        <translation>Unload Filament</translation>
    </message>
    <message>
        <source>Run the printer utility when the computer starts</source>
        <translation>Automatically launch this Printer Utility when the computer starts</translation>
    </message>
    <message>
        <source>SIGN OUT</source>
        <translation>Sign Out</translation>
    </message>
    <message>
        <source>The Vantix could not connect to the WiFi network;
please check that the password is correct.</source>
        <translation>The Vantix could not connect to the WiFi network.
Please check that the password is correct.</translation>
    </message>
    <message>
        <source>Uploading file to printer...</source>
        <translation>Uploading file to printer</translation>
    </message>
    <message>
        <source>WIFI SETTINGS</source>
        <translation>WiFi Settings</translation>
    </message>
    <message>
        <source>WiFi configuration</source>
        <translation>WiFi Configuration</translation>
    </message>
    <message>
        <source>Wrong username or password</source>
        <translation>Incorrect username or password</translation>
    </message>
    <message numerus="yes">
        <source>Printing (%1% - %n minutes left)</source>
        <translation>
            <numerusform>Printing (%1% - %n minute left)</numerusform>
            <numerusform>Printing (%1% - %n minutes left)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Please enter a valid e-mail address</source>
        <translation>Please enter a valid email address</translation>
    </message>
    <message>
        <source>Please fill all the fields</source>
        <translation>Please fill out all the fields</translation>
    </message>
    <message>
        <source>The password does not match the confirmation</source>
        <translation>Passwords do not match</translation>
    </message>
</context>
<context>
    <name>RegisterPrinterDialog</name>
    <message>
        <source>Link the printer to your account</source>
        <translation>Link the Vantix to your Store account</translation>
    </message>
</context>
<context>
    <name>TestPrintDialog</name>
    <message>
        <source>The printer button should now be flashing.
Press it to start the print.</source>
        <translation>The front panel button should now be flashing.
Press it to start the print.</translation>
    </message>
    <message>
        <source>Uploading file to printer...</source>
        <translation>Uploading file to printer.</translation>
    </message>
    <message>
        <source>Yay! Let&apos;s get back to work</source>
        <translation>The print is now complete.</translation>
    </message>
    <message>
        <source>We should now be ready to run a test print. Click Next to start.</source>
        <translation>We should now be ready to run a test print. Press Next to begin.</translation>
    </message>
    <message numerus="yes">
        <source>The print will complete in about %n minutes.</source>
        <translation>
            <numerusform>The print will complete in about one minute.</numerusform>
            <numerusform>The print will complete in about %n minutes.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>WiFiDialog</name>
    <message>
        <source>Vantix WiFi configuration</source>
        <translation>Vantix WiFi Config</translation>
    </message>
    <message>
        <source>Vantix WiFi credentials</source>
        <translation>Join a WiFi Network</translation>
    </message>
    <message>
        <source>Security Key</source>
        <translation>Password</translation>
    </message>
</context>
<context>
    <name>WinInstallWindow</name>
    <message>
        <source>Cannot install the printer firmware.
Please check that the printer is connected to the computer and try again.
If the problem persist, please contact us for assistance.</source>
        <translation>Cannot install the printer firmware.
Please check that the printer is connected to the computer and try again.
If the problem persists please contact us for assistance.</translation>
    </message>
    <message>
        <source>E-mail</source>
        <translation>Email</translation>
    </message>
    <message>
        <source>Please enter a name for your Vantix</source>
        <translation>Please enter a name for your Vantix.</translation>
    </message>
    <message>
        <source>Please enter a name for your Vantix printer</source>
        <translation>Please enter a name for your Vantix.</translation>
    </message>
    <message>
        <source>Please wait while the printer is set up for firmware installation</source>
        <translation>Please wait while the printer is set up for firmware installation.</translation>
    </message>
    <message>
        <source>Printer registration</source>
        <translation>Vantix Registration</translation>
    </message>
    <message>
        <source>The Vantix could not connect to the WiFi network;
please check that the password is correct.</source>
        <translation>The Vantix could not connect to the WiFi network.
Please check that the password is correct.</translation>
    </message>
    <message>
        <source>The firmware has been installed; please turn the printer off and on again to proceed with the configuration</source>
        <translation>The firmware has been installed successfully. Please turn the printer off and on again (unplug and then plug back in) to proceed with the configuration.</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Please try again.</translation>
    </message>
    <message>
        <source>Uploading the firmware...</source>
        <translation>Uploading the firmware.</translation>
    </message>
    <message>
        <source>WiFi configuration</source>
        <translation>WiFi Configuration</translation>
    </message>
</context>
</TS>

/*
 * DSDT stub of the simulated platform, for loading the thermal SSDTs into an ACPI
 * interpreter: it declares the platform devices those tables refer to but do not define,
 * the four PMIC devices that the charger and framework devices' dependency lists name.
 * Not installed by the simulator; only the interpreter check loads it.
 */
DefinitionBlock ("", "DSDT", 2, "KZONPL", "DsdtStub", 0x00001000)
{
    Scope (\_SB)
    {
        Device (PMI0)
        {
            Name (_HID, "KZON0010")
            Name (_UID, Zero)
        }
        Device (PMI1)
        {
            Name (_HID, "KZON0011")
            Name (_UID, One)
        }
        Device (PMI2)
        {
            Name (_HID, "KZON0012")
            Name (_UID, 0x02)
        }
        Device (PMI3)
        {
            Name (_HID, "KZON0013")
            Name (_UID, 0x03)
        }
    }
}

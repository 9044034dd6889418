/*
 * SoC thermal SSDT of the simulated platform: a thermal zone for the SoC die. The thermal
 * driver does not install this one; another component of the platform may.
 */
DefinitionBlock ("", "SSDT", 2, "KZONPL", "SoCKzon", 0x00001000)
{
    Scope (\_TZ)
    {
        ThermalZone (TSOC)
        {
            Method (_TMP, 0, NotSerialized)
            {
                Return (0x0C1C)
            }
            Method (_CRT, 0, NotSerialized)
            {
                Return (0x0EA6)
            }
            Name (_TZP, 0x32)
        }
    }
}

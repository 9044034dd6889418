/*
 * Thermal-framework SSDT of the simulated platform.
 *
 * Carries the board- and PMIC-dependent objects under neutral names; the thermal driver
 * renames the ones this board and PMIC use when it installs the table:
 *   HCRS -> _CRS, HAT0/HAT1 -> PAT0/PAT1 (boards 0x09 and 0x0A),
 *   NDEP/PDEP/WDEP -> _DEP (PMIC types 2, 1, 3), DDEP -> _DEP (PMIC types other than 3),
 *   CTRM -> ETRM (board 0x01), MTRM -> ETRM (other boards),
 *   and, for PMIC type 0, the third CPSS entry's current limit becomes 0x20.
 * Each device gets at most one _DEP and one ETRM whatever the board and PMIC.
 */
DefinitionBlock ("", "SSDT", 2, "KZONPL", "KzonTab", 0x00001000)
{
    External (\_SB.PMI0, DeviceObj)
    External (\_SB.PMI1, DeviceObj)
    External (\_SB.PMI2, DeviceObj)
    External (\_SB.PMI3, DeviceObj)

    Scope (\_SB)
    {
        // Charger and battery participant: which PMIC it depends on is the PMIC type's choice.
        Device (TCHG)
        {
            Name (_HID, "KZON0003")
            Name (_UID, "TCHG")
            Name (NDEP, Package (0x01) { \_SB.PMI2 })
            Name (PDEP, Package (0x01) { \_SB.PMI1 })
            Name (WDEP, Package (0x01) { \_SB.PMI3 })
            // Charge-current limits, one entry per charger state: limit, unit.
            Name (CPSS, Package (0x05)
            {
                Package (0x02) { 0xC8, "mA" },
                Package (0x02) { 0x96, "mA" },
                Package (0x02) { 0x64, "mA" },
                Package (0x02) { 0x4B, "mA" },
                Package (0x02) { 0x32, "mA" }
            })
            Method (_STA, 0, NotSerialized)
            {
                Return (0x0F)
            }
        }

        // The thermal framework device itself.
        Device (TFWK)
        {
            Name (_HID, "KZON0001")
            Name (_UID, "TFWK")
            Name (DDEP, Package (0x01) { \_SB.PMI0 })
            Name (TRP0, 0x0E30)
            Name (TRP1, 0x0E94)

            Method (HCRS, 0, NotSerialized)
            {
                Return (ResourceTemplate ()
                {
                    Memory32Fixed (ReadOnly, 0xFED03000, 0x00000200)
                })
            }

            // Auxiliary trip points, in tenths of a kelvin.
            Method (HAT0, 1, Serialized)
            {
                TRP0 = Arg0
            }
            Method (HAT1, 1, Serialized)
            {
                TRP1 = Arg0
            }

            // Enabled-trip temperature: the critical one of board 0x01, else the main sensor's.
            Method (CTRM, 0, NotSerialized)
            {
                Return (0x0E62)
            }
            Method (MTRM, 0, NotSerialized)
            {
                Return (0x0E30)
            }

            Method (_STA, 0, NotSerialized)
            {
                Return (0x0F)
            }
        }
    }
}
